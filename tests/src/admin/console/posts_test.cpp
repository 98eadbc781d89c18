// The console's posts page, the single-post action and the trash: filters, validations, the
// purge cascade and what it leaves to the attachment purge queue.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "admin/console/admin_posts.h"
#include "admin/console/pager.h"
#include "attach/purge/purge.h"
#include "posts/comments/live_comments.h"
#include "site/caches/public_caches.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

using Ids = std::vector<int64_t>;

// Keeps the SQL texts, form values and expected strings below short, as they are built by
// concatenation.
std::string str(int64_t n) { return std::to_string(n); }

// The data-post-id values of a rendered list, in page order.
Ids listedIDs(const std::string& html) {
  Ids ids;
  // FindAndConsume moves rest past each match, so the loop goes on from there and stops when no
  // further match is found. Nothing is sorted or merged: a post rendered twice shows up twice, and
  // a wrong order stays visible to the comparison.
  re2::StringPiece rest(html);
  int64_t id = 0;
  while (RE2::FindAndConsume(&rest, R"re(data-post-id="(\d+)")re", &id)) ids.push_back(id);
  return ids;
}

// Adds two authors and two boards to the console fixture and catches purge work in queued_ instead
// of letting it run, so that a test picks the moment at which that work takes place.
class PostsTest : public ConsoleTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside the base SetUp only returns from that function. This wrapper passes
    // the failure on, so that no rows are added to a fixture that did not come up.
    ASSERT_NO_FATAL_FAILURE(ConsoleTest::SetUp());
    alice_ = addUser("alice");
    bob_ = addUser("bob");
    board1_ = addBoard("one");
    board2_ = addBoard("two");
    // The first callback stores the work and the second does nothing. The first captures this, so
    // it must not stay installed longer than the test object lives.
    setPurgeRuntimeForTesting({[this](std::function<void()> work) { queued_.push_back(work); },
                               [](int) {}});
  }
  void TearDown() override {
    // Goes before the base TearDown and the end of this object, because the callback installed by
    // SetUp writes into queued_.
    setPurgeRuntimeForTesting({});
    ConsoleTest::TearDown();
  }
  // Runs the captured work in order of arrival. Each item is copied out and popped before it is
  // called, because the work may push more work onto the same queue; the loop then runs that as
  // well and ends when the queue is empty.
  void drainPurgeJobs() {
    while (!queued_.empty()) {
      auto work = queued_.front();
      queued_.pop_front();
      work();
    }
  }
  // The query is passed as written, so a caller escapes special characters itself, as q=%25 does
  // for a percent sign.
  http::Response postsPage(const std::string& query) {
    return page("/admin/posts", cookieOf(admin_), query);
  }
  // Takes the real action instead of a plain UPDATE, so the post also gets its trashed_by mark, a
  // log entry and a notice to the author, as a hide in the console would leave them.
  Reply hide(int64_t id) { return api("post", {{"post_id", {str(id)}}, {"op", {"hide"}}}); }
  // The action is joined into the SQL without escaping, so pass plain literals only.
  int64_t modLogs(const std::string& action) {
    return count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = '" + action + "'");
  }
  // In these tests 1 is a live post, 0 one in the trash and 2 a scheduled one.
  int64_t status(int64_t post) {
    return count("SELECT status FROM nb_posts WHERE id = " + str(post));
  }

  // Filled by SetUp. gtest makes a new fixture object for each test, so these ids are valid within
  // one test only.
  int64_t alice_ = 0, bob_ = 0, board1_ = 0, board2_ = 0;
  // Purge work that has been handed over but not run; its effects cannot be seen before
  // drainPurgeJobs is called.
  std::deque<std::function<void()>> queued_;
};

// Runs each query against the same four listed posts and checks two things: the ids in page order
// and the names of the hidden inputs. A refused value has to be missing from both, or the
// page-size form would carry a filter that the list does not apply.
TEST_F(PostsTest, FiltersNarrowTheListAndOnlyAppliedOnesReachThePageLinks) {
  const int64_t apple = addPost(alice_, board1_, 1, "Apple pie");
  const int64_t banana = addPost(bob_, board1_, 0, "Banana bread");
  const int64_t cherry = addPost(alice_, board2_, 2, "Cherry tart");
  const int64_t durian = addPost(bob_, board2_, 1, "Durian");
  // Durian alone differs in type and in the featured flag, so post_type=link and featured=1 each
  // single out one post and featured=0 gives the other three.
  exec("UPDATE nb_posts SET post_type = 'link', is_featured = 1 WHERE id = " + str(durian));
  addPost(999, board1_, 1, "Orphan");  // no author row: never listed
  // Ids grow with insertion, so newest first is the reverse of the order in which the posts were
  // added.
  const Ids all{durian, cherry, banana, apple};

  // A search looks at titles, author names and ids: bread, alice and the number of durian all find
  // something. In the last case %25 decodes to a percent sign that no title holds, yet apple is
  // expected, so it matches any text here. Board one then leaves apple and banana, and status=1
  // drops banana. The %20 around the board id is trimmed.
  const struct {
    std::string query;
    Ids ids;
    std::vector<std::string> hidden;  // the filters carried by the page-size form
  } cases[] = {
      {"", all, {}},
      {"status=2", all, {}},  // scheduled posts cannot be singled out
      {"status=0", {banana}, {"status"}},
      {"board_id=abc", all, {}},
      {"board_id=0", all, {}},
      {"board_id=" + str(board2_), {durian, cherry}, {"board_id"}},
      {"post_type=link", {durian}, {"post_type"}},
      {"post_type=video", all, {}},
      {"featured=1", {durian}, {"featured"}},
      {"featured=0", {cherry, banana, apple}, {"featured"}},
      {"q=bread", {banana}, {"q"}},
      {"q=alice", {cherry, apple}, {"q"}},
      {"q=" + str(durian), {durian}, {"q"}},
      {"q=%25&board_id=%20" + str(board1_) + "%20&status=1", {apple}, {"q", "board_id", "status"}},
  };
  for (const auto& c : cases) {
    http::Response res = postsPage(c.query);
    ASSERT_EQ(res.status, 200) << c.query;
    EXPECT_EQ(listedIDs(res.body), c.ids) << c.query;
    std::vector<std::string> hidden;
    re2::StringPiece rest(res.body);
    std::string name;
    while (RE2::FindAndConsume(&rest, R"re(<input type="hidden" name="(\w+)")re", &name)) {
      // The page size is no filter, so it is left out. The remaining names are compared in order,
      // which makes q, board_id, status the required sequence in the last case.
      if (name != "page_size") hidden.push_back(name);
    }
    EXPECT_EQ(hidden, c.hidden) << c.query;
  }
}

// At 20 a page, 45 posts make pages of 20, 20 and 5. Page 999 therefore has to land on page 3,
// which holds the five oldest posts, ids[4] down to ids[0].
TEST_F(PostsTest, PagerClampsThePageAndRowsShowBoostAndReports) {
  Ids ids;
  for (int i = 0; i < 45; ++i) ids.push_back(addPost(alice_, board1_, 1, "Post " + str(i)));
  addReport(bob_, "post", ids.back());
  // A stored boost of 7 is shown as +5.0, the upper end of what the label displays. The note of
  // two spaces is not empty but has nothing to show, so the title must stay without a colon and
  // note.
  exec("UPDATE nb_posts SET admin_boost = 7, boost_note = '  ' WHERE id = " + str(ids.back()));

  http::Response last = postsPage("page=999&page_size=20&board_id=abc");
  EXPECT_EQ(listedIDs(last.body), (Ids{ids[4], ids[3], ids[2], ids[1], ids[0]}));
  EXPECT_TRUE(has(last, "45 " + en("admin_posts.total") + " · 3 / 3"));
  // The match runs on raw HTML, hence the &amp;. The link keeps the accepted page size and leaves
  // out the refused board_id.
  EXPECT_TRUE(has(last, "href=\"/admin/posts?page=2&amp;page_size=20\" rel=\"prev\""));
  EXPECT_FALSE(has(last, "board_id=abc"));

  http::Response first = postsPage("page_size=7");  // not an offered size: 50
  // At 50 a page all 45 posts fit on the first one; had 7 been taken as the size, only seven would
  // be listed.
  EXPECT_EQ(listedIDs(first.body).size(), 45u);
  // The boost's title in the page's language; a blank note adds nothing.
  EXPECT_TRUE(has(first, "title=\"" + en("js.said.运营加权") + "\">+5.0</span>"));
  EXPECT_TRUE(has(first, "1 " + en("admin_posts.reports.one")));

  // An empty result still counts as one page, so the pager shows 1 / 1 and not 1 / 0.
  EXPECT_TRUE(has(postsPage("q=nothing-like-this"), "0 " + en("admin_posts.total") + " · 1 / 1"));
}

// Past the count's bound the pager says "more than" and still reaches every page; each page
// holds the posts of the plain id order whatever the filters.
TEST_F(PostsTest, BoundedCountPagesThroughTheIdOrder) {
  for (int i = 0; i < 45; ++i) {
    // The three remainders mix author, board and status. Of 45 posts, i % 3 == 0 puts 15 on board
    // two, and i % 5 == 0 gives 9 the status 0, which leaves 36 with status 1. With the bound at
    // 30, the unfiltered list and status=1 go past it, while the other two cases get an exact
    // count.
    addPost(i % 2 ? alice_ : bob_, i % 3 ? board1_ : board2_, i % 5 ? 1 : 0, "Post " + str(i));
  }
  setAdminCountBoundForTesting(30);
  const struct {
    std::string query;
    std::string where;
    // The closing < in the first case is the start of the next tag. It makes sure that no page
    // total follows the page number: a text like 1 / 3 would not match.
    std::string shown;  // the pager's count for page 1
  } cases[] = {
      {"", "1 = 1", en("admin_posts.more_than") + " 30 " + en("admin_posts.total") + " · 1<"},
      {"status=1", "status = 1", en("admin_posts.more_than") + " 30 " + en("admin_posts.total")},
      {"status=0", "status = 0", "9 " + en("admin_posts.total") + " · 1 / 1"},
      {"board_id=" + str(board2_), "board_id = " + str(board2_), "15 " + en("admin_posts.total")},
  };
  for (const auto& c : cases) {
    Ids expected;
    // The expected ids come from a plain query on the table, so they do not depend on the paging
    // that is under test.
    const Result<Rows> rows =
        DB()->GetAllPrepared("SELECT id FROM nb_posts WHERE " + c.where + " ORDER BY id DESC");
    ASSERT_TRUE(rows.ok());
    for (const Row& row : *rows) expected.push_back(AsInt64(Col(row, "id")));
    EXPECT_TRUE(has(postsPage(c.query), c.shown)) << c.query;
    // The page == 1 part lets the loop run once even if no id is expected. With 36 ids it stops
    // after page 2, since (3 - 1) * 20 = 40 is not below 36.
    for (size_t page = 1; page == 1 || (page - 1) * 20 < expected.size(); ++page) {
      // Both ends are clamped to the number of ids, so a short last page does not run past the
      // vector: for 45 ids, page 3 is the range from 40 to 45.
      const size_t from = std::min(expected.size(), (page - 1) * 20);
      const size_t to = std::min(expected.size(), from + 20);
      const Ids slice(expected.begin() + from, expected.begin() + to);
      http::Response res = postsPage(c.query + "&page_size=20&page=" + str(page));
      EXPECT_EQ(listedIDs(res.body), slice) << c.query << " page " << page;
      // A next link is due exactly when ids remain after this slice, also where the pager cannot
      // name the last page.
      EXPECT_EQ(has(res, "rel=\"next\""), to < expected.size()) << c.query << page;
    }
  }
  // A page past the end of an unbounded list is empty and leads back.
  http::Response past = postsPage("page=9&page_size=20");
  // Three pages hold all 45 posts, yet page 9 is not pulled back to page 3 as in the clamping
  // test, because a count cut off at 30 does not tell which page is the last.
  EXPECT_TRUE(listedIDs(past.body).empty());
  EXPECT_TRUE(has(past, "rel=\"prev\""));
  // The bound is set through a free function and is no member of the fixture, so a new test object
  // would not reset it.
  setAdminCountBoundForTesting(0);
}

// The text, type and featured filters read the newest posts only, and say so; a post named by
// its id is found wherever it is.
TEST_F(PostsTest, RowFiltersLookThroughTheNewestPosts) {
  const int64_t old_river = addPost(alice_, board1_, 1, "River of old");
  Ids lakes;
  for (char c : std::string("abcd")) {
    lakes.push_back(addPost(bob_, board1_, 1, std::string("Lake ") + c));
  }
  const int64_t new_river = addPost(bob_, board1_, 1, "River anew");
  // Of the six posts, the newest four are new_river and Lakes d, c and b. Lake a and old_river lie
  // outside the window.
  setAdminPostRowFilterWindowForTesting(4);
  const std::string note = en("admin_posts.searched_newest") + " 4 " + en("admin_posts.total");
  // The text search for river misses old_river, while the search for its number finds it. For bob
  // five posts would match, but lakes[0] is the fifth from the top and drops out. The only post of
  // alice is the oldest, so her name finds nothing and the note explains why.
  const struct {
    std::string query;
    Ids ids;
    bool noted;
  } cases[] = {
      {"q=river", {new_river}, true},
      {"q=" + str(old_river), {old_river}, true},
      {"q=bob", {new_river, lakes[3], lakes[2], lakes[1]}, true},
      {"q=alice", {}, true},
      {"q=river&board_id=" + str(board2_), {}, false},  // the board holds fewer than 4
      {"", {new_river, lakes[3], lakes[2], lakes[1], lakes[0], old_river}, false},
  };
  for (const auto& c : cases) {
    http::Response res = postsPage(c.query);
    EXPECT_EQ(listedIDs(res.body), c.ids) << c.query;
    EXPECT_EQ(has(res, note), c.noted) << c.query;
  }
  // Zero takes the window of 4 away again, so the same search for river now reaches the oldest
  // post too.
  setAdminPostRowFilterWindowForTesting(0);
  EXPECT_EQ(listedIDs(postsPage("q=river").body), (Ids{new_river, old_river}));
}

// Calls decorateAdminPostRow on a row made by hand and passes the time in, so the end of a boost
// can be tested to the second without a stored post or a rendered page.
TEST_F(PostsTest, RowDecoration) {
  const int64_t now = 1'700'000'000;
  // The label stays between -5.0 and +5.0, so 7 and -9 end at those limits. An end time of 0 means
  // that the boost has no end, and an end equal to now is already over. A boost of 0.0004 is not
  // zero but too small to be shown.
  const struct {
    // A Value and not a double, because the boost may arrive as a number or as text: "2.000" has
    // to give +2.0.
    Value boost;
    int64_t until;
    std::string note;
    const char* label;  // null: no boost shown
    std::string title;
  } cases[] = {
      {7, 0, "", "+5.0", "运营加权"},
      {"2.000", now + 60, " push ", "+2.0", "运营加权：push"},
      {-0.5, 0, "", "-0.5", "运营加权"},
      {-9, 0, "x", "-5.0", "运营加权：x"},
      {3, now, "", nullptr, ""},  // the boost ended
      {0.0004, 0, "", nullptr, ""},
  };
  for (const auto& c : cases) {
    // The blank display name brings out the fallback to the username, and 1.23456 must be rounded
    // to three places, 1.235.
    Row row{{"id", 12}, {"username", "alice"}, {"display_name", "  "}, {"hot_score", 1.23456},
            {"admin_boost", c.boost}, {"boost_until", c.until}, {"boost_note", c.note}};
    decorateAdminPostRow(row, now);
    EXPECT_EQ(row["display_name"], "alice");
    EXPECT_EQ(row["hot_score_s"], "1.235");
    EXPECT_EQ(row["feed_pool_url"], "/admin/feed-pool?tab=pool&post_id=12&q=12");
    EXPECT_EQ(row["boost_on"], c.label != nullptr) << c.boost;
    if (c.label) {
      EXPECT_EQ(row["boost_label"], c.label);
      EXPECT_EQ(row["boost_title"], c.title);
    } else {
      // Without a boost the key is missing altogether, not empty, so whoever uses the row has to
      // look at boost_on first.
      EXPECT_FALSE(row.contains("boost_label"));
    }
  }
}

// The log, notice and status checks come after the loop and so cover all refusals together: a
// single stray write in any of them fails the test.
TEST_F(PostsTest, SinglePostActionRefusesWithoutWriting) {
  const int64_t live = addPost(alice_, board1_, 1);
  const int64_t scheduled = addPost(alice_, board1_, 2);
  // 99999999999 has only digits but does not fit in 32 bits and is answered as a bad id. 424242 is
  // well formed and names no post, which gives the same answer as a scheduled post. Restoring a
  // live post is an error here, unlike in the trash action, which reports it as nothing to do.
  const struct {
    http::Values form;
    int code;
    std::string message;
  } refusals[] = {
      {{{"op", {"hide"}}}, 400, en("api.bad_id")},
      {{{"post_id", {"abc"}}, {"op", {"zzz"}}}, 400, en("api.bad_id")},  // the id comes first
      {{{"post_id", {"-3"}}, {"op", {"hide"}}}, 400, en("api.bad_id")},
      {{{"post_id", {"99999999999"}}, {"op", {"hide"}}}, 400, en("api.bad_id")},
      {{{"post_id", {str(live)}}, {"op", {"purge"}}}, 400, en("api.t024")},
      {{{"post_id", {str(scheduled)}}, {"op", {"hide"}}}, 400, en("api.t022")},
      {{{"post_id", {"424242"}}, {"op", {"hide"}}}, 400, en("api.t022")},
      {{{"post_id", {str(live)}}, {"op", {"restore"}}}, 400, en("api.t023")},
  };
  for (const auto& r : refusals) {
    Reply reply = api("post", r.form);
    EXPECT_EQ(reply.code(), r.code) << reply.res.body;
    EXPECT_EQ(reply.message(), r.message) << reply.res.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices"), 0);
  EXPECT_EQ(status(live), 1);
  EXPECT_EQ(status(scheduled), 2);
}

TEST_F(PostsTest, HideClearsPinAndFeatureNotifiesTheAuthorAndRestoreBringsBackOnlyThePost) {
  const int64_t post = addPost(alice_, board1_, 1);
  // Sets the marks that a hide must clear and a boost that it must keep, so the zeros found later
  // prove a change and are not just column defaults.
  exec("UPDATE nb_posts SET sticky = 1, sticky_scope = 'global', is_featured = 1, "
       "featured_at = 5, admin_boost = 2 WHERE id = " + str(post));
  // Moves the time on, so that the updated_at check below passes only if the hide itself wrote the
  // new time.
  clock_ += 100;
  Reply hidden = hide(post);
  ASSERT_TRUE(hidden.ok()) << hidden.res.body;
  EXPECT_EQ(hidden.message(), en("api.t030"));
  // All conditions stand in one query, so the count is 1 only if the same row meets every one of
  // them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE status = 0 AND sticky = 0 AND "
                  "sticky_scope = '' AND is_featured = 0 AND featured_at = 0 AND "
                  "admin_boost = 2 AND trashed_by = 'console' AND updated_at = " +
                  str(clock_) + " AND id = " + str(post)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'post_hide' AND "
                  "target_type = 'post' AND note = '' AND admin_id = " + str(admin_id_) +
                  " AND target_id = " + str(post)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices WHERE kind = 'mod' AND ref_url = '/' AND "
                  "title = '内容因违反社区公约被处理' AND user_id = " + str(alice_)),
            1);
  // A second administrator at the same moment finds nothing left to hide.
  EXPECT_EQ(hide(post).message(), en("api.t022"));
  // Still one entry: the second hide was refused without adding to the log.
  EXPECT_EQ(modLogs("post_hide"), 1);

  // The spaces around restore are deliberate: op has to be trimmed before it is compared.
  Reply restored = api("post", {{"post_id", {str(post)}}, {"op", {" restore "}}});
  ASSERT_TRUE(restored.ok()) << restored.res.body;
  EXPECT_EQ(restored.message(), en("api.t031"));
  // The trash mark is emptied along with the change of status, but the pin and the featured flag
  // that the hide cleared stay off.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE status = 1 AND trashed_by = '' AND "
                  "sticky = 0 AND is_featured = 0 AND id = " + str(post)),
            1);
  EXPECT_EQ(modLogs("post_restore"), 1);
}

// Posts can be named by id or by the comma list ids. A list with only blanks and commas counts as
// no ids at all, while one bad item, such as x in 3,x, refuses the whole request.
TEST_F(PostsTest, TrashActionValidatesTheIDList) {
  const int64_t live = addPost(alice_, board1_, 1);
  std::string many;
  // Builds 101 ids, one more than the limit of 100, with a comma before each item but the first.
  for (int i = 1; i <= 101; ++i) many += (i > 1 ? "," : "") + str(i);
  const struct {
    http::Values form;
    int code;
    std::string message;
  } refusals[] = {
      {{{"op", {"purge"}}}, 400, en("api.t051")},
      {{{"op", {"zzz"}}}, 400, en("api.t051")},  // ids are checked before op
      {{{"ids", {" , "}}, {"op", {"purge"}}}, 400, en("api.t051")},
      {{{"ids", {"3,x"}}, {"op", {"purge"}}}, 400, en("api.bad_id")},
      {{{"ids", {"3,-1"}}, {"op", {"restore"}}}, 400, en("api.bad_id")},
      {{{"id", {"1.5"}}, {"op", {"purge"}}}, 400, en("api.bad_id")},
      {{{"ids", {many}}, {"op", {"purge"}}}, 400, "At most 100 posts can be handled at once."},
      {{{"id", {str(live)}}, {"op", {"empty"}}}, 400, en("api.t024")},
  };
  for (const auto& r : refusals) {
    Reply reply = api("trash", r.form);
    EXPECT_EQ(reply.code(), r.code) << reply.res.body;
    EXPECT_EQ(reply.message(), r.message) << reply.res.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0);

  // Restoring a live post is no failure: nothing to do.
  Reply restore = api("trash", {{"ids", {str(live) + ", " + str(live)}}, {"op", {"restore"}}});
  ASSERT_TRUE(restore.ok()) << restore.res.body;
  EXPECT_EQ(restore.body["data"]["count"], 0);
  // The id was sent twice, the second time after a space, and comes back once: items are trimmed
  // and duplicates merged before the posts are handled.
  EXPECT_EQ(restore.body["data"]["results"],
            Value::parse(R"([{"id":)" + str(live) + R"(,"result":"not_in_trash"}])"));
}

// Gives the post to be purged one or more rows of several dependent kinds, and the kept post some
// rows of the same kinds, so that a delete with too wide a condition shows up as a loss there.
TEST_F(PostsTest, PurgeDeletesOnlyTrashedPostsWithEverythingHangingOnThem) {
  const int64_t hidden = addPost(alice_, board1_, 1);
  const int64_t live = addPost(alice_, board1_, 1);
  const int64_t kept = addPost(bob_, board1_, 1);
  const int64_t comment = addComment(bob_, hidden);
  // This comment is not live, as the count of 1 in the live list below shows, but the purge has to
  // remove it and its vote all the same.
  const int64_t removed_comment = addComment(bob_, hidden, 0);
  const int64_t other_comment = addComment(bob_, kept);
  exec("INSERT INTO nb_tags (id, slug, name) VALUES (1, 't', 'T')");
  exec("INSERT INTO nb_post_tags (post_id, tag_id) VALUES (" + str(hidden) + ", 1), (" +
       str(kept) + ", 1)");
  exec("INSERT INTO nb_favorites (user_id, post_id) VALUES (" + str(bob_) + ", " + str(hidden) +
       ")");
  // Four votes: one on the post, one on each of its two comments and one on a comment of the kept
  // post. Comment votes hold the comment's id and not the post's, so they have to be deleted by
  // way of the comments, before the link to the post is lost. Only the fourth may remain.
  exec("INSERT INTO nb_votes (user_id, target_type, target_id, value) VALUES (" + str(bob_) +
       ", 'post', " + str(hidden) + ", 1), (" + str(alice_) + ", 'comment', " + str(comment) +
       ", 1), (" + str(alice_) + ", 'comment', " + str(removed_comment) + ", -1), (" +
       str(alice_) + ", 'comment', " + str(other_comment) + ", 1)");
  // Only references are inserted, no attachments with the ids 50 and 51. The purge thus has no
  // file to clean up, which is why attach_job_id is 0 below.
  exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (50, 'comment', " +
       str(comment) + "), (51, 'comment', " + str(other_comment) + ")");
  const int64_t report = addReport(bob_, "post", hidden);
  EXPECT_EQ((*liveCommentsOf(hidden))->size(), 1u);  // as a viewer had the thread
  ASSERT_TRUE(hide(hidden).ok());

  // Sends one trashed post, one live post and an id that does not exist. The last two share the
  // result not_in_trash and do not make the request fail; count covers the first alone.
  Reply purged = api("trash", {{"ids", {str(hidden) + "," + str(live) + ",777777"}},
                               {"op", {"purge"}}});
  ASSERT_TRUE(purged.ok()) << purged.res.body;
  EXPECT_EQ(purged.body["data"]["count"], 1);
  EXPECT_EQ(purged.body["data"]["attach_job_id"], 0);
  EXPECT_EQ(purged.message(), "已彻底删除 1 篇");
  EXPECT_EQ(purged.body["data"]["results"][0]["result"], "purged");
  EXPECT_EQ(purged.body["data"]["results"][1]["result"], "not_in_trash");
  EXPECT_EQ(purged.body["data"]["results"][2]["result"], "not_in_trash");

  const std::string h = str(hidden);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE id = " + h), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments WHERE post_id = " + h), 0);
  EXPECT_TRUE((*liveCommentsOf(hidden))->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_favorites WHERE post_id = " + h), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_tags WHERE post_id = " + h), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes"), 1);  // only the other post's comment vote
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs"), 1);
  // The report stays on record even though the post it was made about is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_reports WHERE id = " + str(report)), 1);
  EXPECT_EQ(status(live), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_tags WHERE post_id = " + str(kept)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'trash_purge' AND "
                  "target_id = " + h),
            1);

  // A post restored meanwhile is left whole by a purge that comes after.
  const int64_t back = addPost(alice_, board1_, 0);
  addComment(bob_, back);
  ASSERT_TRUE(api("trash", {{"id", {str(back)}}, {"op", {"restore"}}}).ok());
  // Calls the cascade directly, so this refusal comes from the function's own look at the post and
  // not from the action in front of it.
  EXPECT_EQ(purgePostCascade(*app_, back).outcome, PostPurge::Outcome::kNotInTrash);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments WHERE post_id = " + str(back)), 1);
}

TEST_F(PostsTest, PurgeWaitsForTheAdministratorsRunningAttachmentJob) {
  const int64_t post = addPost(alice_, board1_, 0);
  // The row is inserted by hand and has no work behind it in queued_, so the job stays queued for
  // the whole test and keeps the purge out.
  const int64_t job = insert(
      "INSERT INTO nb_purge_jobs (status, admin_id, payload_json) VALUES ('queued', ?, '{}')",
      {admin_id_});
  Reply busy = api("trash", {{"id", {str(post)}}, {"op", {"purge"}}});
  EXPECT_EQ(busy.code(), 409);
  // The answer names the blocking job twice: as a field, and as # and its number within the
  // message.
  EXPECT_EQ(busy.body["data"]["job_id"], job);
  EXPECT_NE(busy.message().find("#" + str(job)), std::string::npos) << busy.message();
  EXPECT_EQ(status(post), 0);
}

// An image two posts share survives the purge of one of them; the author's image only the
// purged post used, and nothing that belongs to someone else, goes to the purge queue.
TEST_F(PostsTest, EmptyingTheTrashPurgesOnlyTheAuthorsUnsharedFiles) {
  const int64_t first = addPost(alice_, board1_, 1);
  const int64_t second = addPost(alice_, board1_, 1);
  // Makes only the attachment's row, with path and URL derived from the key. What ties it to a
  // post or comment is the reference inserted further down.
  auto attach = [this](int64_t owner, const std::string& key) {
    return insert(
        "INSERT INTO nb_attachments (user_id, driver, attach_key, storage_path, public_url, "
        "status) VALUES (?, 'quarnel', ?, ?, ?, 1)",
        {owner, key, "k/" + key, "/attach/qn/" + key});
  };
  const int64_t shared = attach(alice_, "shared");
  const int64_t own = attach(alice_, "own");
  const int64_t foreign = attach(bob_, "foreign");
  const int64_t in_comment = attach(alice_, "in-comment");
  const int64_t comment = addComment(alice_, first);
  // Five references for four attachments: shared hangs on both posts, own and foreign on the
  // first, and in_comment on a comment of the first, which the purge has to follow as well.
  exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
       str(shared) + ", 'post', " + str(first) + "), (" + str(shared) + ", 'post', " +
       str(second) + "), (" + str(own) + ", 'post', " + str(first) + "), (" + str(foreign) +
       ", 'post', " + str(first) + "), (" + str(in_comment) + ", 'comment', " + str(comment) +
       ")");

  ASSERT_TRUE(hide(first).ok());
  Reply purged = api("trash", {{"ids", {str(first)}}, {"op", {"purge"}}});
  ASSERT_TRUE(purged.ok()) << purged.res.body;
  EXPECT_EQ(purged.message(), "已彻底删除 1 篇，附件清理已入队");
  const int64_t job = purged.body["data"]["attach_job_id"].get<int64_t>();
  ASSERT_GT(job, 0);
  // Of the four files the first post led to, two qualify, own and in_comment. The second post
  // still uses shared, and foreign belongs to bob.
  EXPECT_EQ(count("SELECT total FROM nb_purge_jobs WHERE id = " + str(job)), 2);
  // Up to here the work was only held in queued_; the deletions checked below depend on this call.
  drainPurgeJobs();

  auto exists = [this](int64_t id) {
    return count("SELECT COUNT(*) FROM nb_attachments WHERE id = " + str(id)) == 1;
  };
  EXPECT_FALSE(exists(own));
  EXPECT_FALSE(exists(in_comment));
  EXPECT_TRUE(exists(shared));
  EXPECT_EQ(count("SELECT status FROM nb_attachments WHERE id = " + str(shared)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs WHERE attach_id = " + str(shared) +
                  " AND target_id = " + str(second)),
            1);
  EXPECT_TRUE(exists(foreign));  // another member's file: only its reference went
}

// Board post counts, member post counts and tag links follow trash, restore and purge.
TEST_F(PostsTest, CountsFollowTrashRestoreAndPurge) {
  // One author, one board, two live posts and a tag on the first only. Trash, restore, trash and
  // purge must therefore move the post counts 2, 1, 2, 1 and the tag count 1, 0, 1, 0.
  const int64_t post = addPost(alice_, board1_, 1);
  addPost(alice_, board1_, 1);
  exec("INSERT INTO nb_tags (id, slug, name) VALUES (1, 't', 'T')");
  exec("INSERT INTO nb_post_tags (post_id, tag_id) VALUES (" + str(post) + ", 1)");
  // This count is read through the cache, whereas the two below query the tables. It is the one
  // that would go stale if a hide, restore or purge left the cached numbers in place.
  auto board_count = [this] { return cachedBoardPostCounts(0)[board1_]; };
  auto member_count = [this] {
    return count("SELECT COUNT(*) FROM nb_posts WHERE status = 1 AND user_id = " + str(alice_));
  };
  auto tag_count = [this] {
    return count("SELECT COUNT(*) FROM nb_post_tags pt JOIN nb_posts p ON p.id = pt.post_id "
                 "WHERE p.status = 1 AND pt.tag_id = 1");
  };
  EXPECT_EQ(board_count(), 2);  // the cache is filled now

  ASSERT_TRUE(hide(post).ok());
  EXPECT_EQ(board_count(), 1);
  EXPECT_EQ(member_count(), 1);
  EXPECT_EQ(tag_count(), 0);

  ASSERT_TRUE(api("trash", {{"id", {str(post)}}, {"op", {"restore"}}}).ok());
  EXPECT_EQ(board_count(), 2);
  EXPECT_EQ(member_count(), 2);
  EXPECT_EQ(tag_count(), 1);

  ASSERT_TRUE(hide(post).ok());
  ASSERT_TRUE(api("trash", {{"id", {str(post)}}, {"op", {"purge"}}}).ok());
  EXPECT_EQ(board_count(), 1);
  EXPECT_EQ(member_count(), 1);
  // Counts the link rows without the join on live posts: after a hide the row was merely passed
  // over, after a purge it has to be gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_tags WHERE tag_id = 1"), 0);
}

TEST_F(PostsTest, TrashPageListsHiddenPostsAndTrashedAttachments) {
  const int64_t older = addPost(alice_, board1_, 1, "Older forty");
  const int64_t newer = addPost(bob_, board1_, 1, "Newer");
  addPost(alice_, board1_, 1, "Live");
  ASSERT_TRUE(hide(older).ok());
  // Gives the two posts different trash times. The one hidden later also has the higher id, so
  // either order puts it first.
  clock_ += 10;
  ASSERT_TRUE(hide(newer).ok());
  const std::string cookie = cookieOf(admin_);
  http::Response posts = page("/admin/trash", cookie);
  ASSERT_EQ(posts.status, 200);
  EXPECT_EQ(listedIDs(posts.body), (Ids{newer, older}));
  // The listed ids also stand in one comma list, the form that the trash action takes in its ids
  // field.
  EXPECT_TRUE(has(posts, "data-param-ids=\"" + str(newer) + "," + str(older) + "\""));
  EXPECT_EQ(listedIDs(page("/admin/trash", cookie, "q=fort").body), Ids{older});
  EXPECT_EQ(listedIDs(page("/admin/trash", cookie, "q=" + str(newer)).body), Ids{newer});

  exec("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, status, deleted_at, "
       "updated_at) VALUES (" + str(alice_) + ", 'local', 'k1', 'old.png', 0, 0, 0), (" +
       str(alice_) + ", 'local', 'k2', 'new.png', 0, 1700000000, 0)");
  // The tab name is trimmed and its case ignored, so this opens the same tab as attach.
  http::Response files = page("/admin/trash", cookie, "tab=ATTACH%20");
  ASSERT_EQ(files.status, 200);
  // The order is judged by position in the HTML. Both names must be found first: npos is the
  // largest size_t, so a missing old.png would otherwise pass the comparison.
  const size_t newest = files.body.find("new.png");
  const size_t oldest = files.body.find("old.png");
  ASSERT_NE(newest, std::string::npos);
  ASSERT_NE(oldest, std::string::npos);
  EXPECT_LT(newest, oldest);
  EXPECT_TRUE(has(files, "<td>—</td>"));
  // Both files belong to alice, so filtering by bob must hide them.
  EXPECT_FALSE(has(page("/admin/trash", cookie, "tab=attach&user=bob"), "new.png"));
}

}  // namespace
}  // namespace nb::console_test
