// The member centre: routing, the page data of each tab and the rendered pages.
#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "community/member/member.h"
#include "core/render/page_clock.h"
#include "posts/profile/profile.h"
#include "tests/src/community/member/page_fixture.h"

namespace nb::page_test {
namespace {

// Signs in alice as the member under test. Bob exists to own the rows that must not turn up in her
// lists, and the posts of others that she comments on or keeps as favorites.
class MemberPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    me_ = addUser("alice");
    other_ = addUser("bob");
    board_ = addBoard("general");
    cookie_ = signIn(me_, "alice");
  }

  // Takes the short route to the page: the session behind cookie_ goes straight into
  // buildMemberPage, so a test can look at redirect, template_name and data before anything is
  // rendered. Tests that need the finished HTML or the status use get with pageUser instead.
  MemberPage build(const std::string& path, const std::string& query = "") {
    http::Request req = request(path, query, cookie_);
    SessionPtr user = sessionFor(cookie_);
    EXPECT_TRUE(user);
    return buildMemberPage(*app_, req, *user);
  }

  // Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
  // which rows came back.
  static std::vector<int64_t> ids(const Value& rows, const char* key = "id") {
    std::vector<int64_t> out;
    for (const Value& row : rows) out.push_back(AsInt64(Col(row, key)));
    return out;
  }

  int64_t me_ = 0;
  int64_t other_ = 0;
  int64_t board_ = 0;
  std::string cookie_;
};

// No cookie is passed here, which makes the request a visitor's. The query is joined to the path
// with a question mark and nothing is percent-encoded; with an empty query the question mark is
// left out too.
TEST_F(MemberPageTest, VisitorGoesToSignInWithThePathAndQueryAsReceived) {
  http::Response res = get(pageUser, "/user/posts", "status=hidden");
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.get("Location"), "/login?next=/user/posts?status=hidden");
  EXPECT_EQ(get(pageUser, "/user").headers.get("Location"), "/login?next=/user");
}

TEST_F(MemberPageTest, EveryTabRendersForAMember) {
  struct Case {
    const char* path;
    const char* nav;
    const char* title_key;
    const char* file;
  };
  // A trailing slash makes no difference, and an unknown tab falls back to the overview. The nav
  // value is not derived from the path: favorites, attachments and subscriptions use the short
  // forms fav, attach and subs.
  const Case cases[] = {
      {"/user", "overview", "page.user_center", "overview.html"},
      {"/user/", "overview", "page.user_center", "overview.html"},
      {"/user/unknown", "overview", "page.user_center", "overview.html"},
      {"/user/posts", "posts", "page.user_posts", "posts.html"},
      {"/user/posts/", "posts", "page.user_posts", "posts.html"},
      {"/user/comments", "comments", "page.user_comments", "comments.html"},
      {"/user/notices", "notices", "page.user_notices", "notices.html"},
      {"/user/reports", "reports", "page.user_reports", "reports.html"},
      {"/user/password", "password", "page.user_password", "password.html"},
      {"/user/settings", "settings", "page.user_settings", "settings.html"},
      {"/user/favorites", "fav", "page.user_favorites", "favorites.html"},
      {"/user/attachments", "attach", "page.user_attachments", "attachments.html"},
      {"/user/subscriptions", "subs", "page.user_subs", "subscriptions.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemberPage page = build(c.path);
    EXPECT_TRUE(page.redirect.empty());
    EXPECT_EQ(page.template_name, std::string("template/default/user/") + c.file);
    EXPECT_EQ(page.data["UNav"], c.nav);
    // Guards the next check: if en handed back the key itself for a text that is not there, the
    // title comparison would hold with the raw key on both sides.
    EXPECT_NE(en(c.title_key), c.title_key);
    EXPECT_EQ(page.data["PageTitle"], en(c.title_key));
    EXPECT_EQ(page.data["NoIndex"], true);
    EXPECT_EQ(page.data["InsightsEnabled"], true);
    EXPECT_EQ(AsInt64(page.data["Me"]["id"]), me_);

    // The same path again, now through the handler, to show that the template accepts the data and
    // prints the title in its heading.
    http::Response res = get(pageUser, c.path, "", cookie_);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(has(res, "<h1 id=\"member-heading\">" + en(c.title_key) + "</h1>"));
  }
}

TEST_F(MemberPageTest, MemberRowLeavesOutThePasswordHashAndMayBeMissing) {
  MemberPage page = build("/user");
  EXPECT_EQ(page.data["Me"]["username"], "alice");
  EXPECT_FALSE(page.data["Me"].contains("password"));
  EXPECT_FALSE(has(get(pageUser, "/user/settings", "", cookie_), "secret-hash"));

  // Removes the row while the session lives on. Me then has to be an empty object, not null or
  // absent, and the settings template has to cope with the fields that are gone.
  exec("DELETE FROM nb_users WHERE id = " + std::to_string(me_));
  MemberPage gone = build("/user/settings");
  EXPECT_TRUE(gone.data["Me"].is_object());
  EXPECT_TRUE(gone.data["Me"].empty());
  EXPECT_EQ(get(pageUser, "/user/settings", "", cookie_).status, 200);
}

TEST_F(MemberPageTest, InsightsFlagFollowsTheSetting) {
  // A true result from UpsertSetting would mean that the write failed, hence ASSERT_FALSE.
  // EveryTabRendersForAMember sees the flag as true without this write.
  ASSERT_FALSE(UpsertSetting("insights_enabled", "0"));
  EXPECT_EQ(build("/user").data["InsightsEnabled"], false);
}

TEST_F(MemberPageTest, PostsListShowsOnlyOwnPostsOfTheChosenStatus) {
  // The fourth argument is the status: 1 is published, 0 hidden and 2 scheduled.
  const int64_t published = addPost(me_, board_, 1, "Published one");
  const int64_t hidden = addPost(me_, board_, 0);
  const int64_t scheduled = addPost(me_, board_, 2);
  const int64_t newer = addPost(me_, board_, 1);
  addPost(other_, board_, 1, "Not mine");

  struct Case {
    const char* query;
    std::vector<int64_t> expected;
    const char* filter;
  };
  // Lists run from the newest to the oldest, which for status=all is the reverse of the order of
  // insertion. An empty or unknown status selects the published posts, yet StatusFilter hands back
  // the word as it was received, so "whatever" is not replaced by a default.
  const Case cases[] = {
      {"", {newer, published}, ""},
      {"status=hidden", {hidden}, "hidden"},
      {"status=scheduled", {scheduled}, "scheduled"},
      {"status=all", {newer, scheduled, hidden, published}, "all"},
      {"status=whatever", {newer, published}, "whatever"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    MemberPage page = build("/user/posts", c.query);
    EXPECT_EQ(ids(page.data["MyPosts"]), c.expected);
    EXPECT_EQ(page.data["StatusFilter"], c.filter);
  }
  // The board's slug and name come along in the post's row, so the list needs no second lookup for
  // them.
  MemberPage page = build("/user/posts");
  EXPECT_EQ(page.data["MyPosts"][0]["board_slug"], "general");
  EXPECT_EQ(page.data["MyPosts"][0]["board_name"], "Board general");

  http::Response res = get(pageUser, "/user/posts", "", cookie_);
  EXPECT_TRUE(has(res, "Published one"));
  EXPECT_FALSE(has(res, "Not mine"));
}

TEST_F(MemberPageTest, PostsListStopsAtEighty) {
  // Five more than the limit, so that a missing limit shows as 85.
  for (int i = 0; i < 85; ++i) addPost(me_, board_);
  EXPECT_EQ(build("/user/posts").data["MyPosts"].size(), 80u);
}

TEST_F(MemberPageTest, CommentsListFiltersByStatusAndCarriesItsPost) {
  const int64_t post = addPost(other_, board_, 1, "Their post");
  const int64_t live = addComment(me_, post, 1);
  const int64_t hidden = addComment(me_, post, 0);
  addComment(other_, post, 1);

  // Comments have no scheduled list: that filter gives the live ones, as no filter does, while the
  // posts tab treats scheduled as a status of its own.
  EXPECT_EQ(ids(build("/user/comments").data["MyComments"]), std::vector<int64_t>{live});
  EXPECT_EQ(ids(build("/user/comments", "status=scheduled").data["MyComments"]),
            std::vector<int64_t>{live});
  EXPECT_EQ(ids(build("/user/comments", "status=hidden").data["MyComments"]),
            std::vector<int64_t>{hidden});
  EXPECT_EQ(ids(build("/user/comments", "status=all").data["MyComments"]),
            (std::vector<int64_t>{hidden, live}));
  // Copied into a Value, because the page that build returns is a temporary and a reference into
  // its data would dangle after this statement.
  const Value row = build("/user/comments").data["MyComments"][0];
  EXPECT_EQ(row["title"], "Their post");
  EXPECT_EQ(row["post_slug"], "a-slug");
  // pid is the post's id, while id in the same row is the comment's own, as the comparisons above
  // show.
  EXPECT_EQ(AsInt64(row["pid"]), post);
}

TEST_F(MemberPageTest, NoticesShowTheNewestEightyThenAllAreRead) {
  // Numbered 0 to 119, so the newest is "notice 119" and 40 notices do not fit on the page.
  for (int i = 0; i < 120; ++i) {
    insert("INSERT INTO nb_notices (user_id, title) VALUES (?, ?)",
           {me_, "notice " + std::to_string(i)});
  }
  insert("INSERT INTO nb_notices (user_id, title) VALUES (?, 'theirs')", {other_});

  MemberPage page = build("/user/notices");
  const Value& notices = page.data["Notices"];
  ASSERT_EQ(notices.size(), 80u);
  EXPECT_EQ(notices[0]["title"], "notice 119");
  // The rows keep the state they had before this visit, so the page can still mark them as new,
  // while the unread counter is already 0. Reading the rows therefore has to come before marking
  // them. The 40 notices that were not shown are marked as well: the count below finds none of
  // alice's unread.
  EXPECT_EQ(AsInt64(notices[0]["is_read"]), 0);
  EXPECT_EQ(page.data["UnreadNotices"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_notices WHERE is_read = 0"), 1);  // bob's

  http::Response res = get(pageUser, "/user/notices", "", cookie_);
  EXPECT_EQ(res.status, 200);
  EXPECT_FALSE(has(res, "theirs"));
}

TEST_F(MemberPageTest, SettingsCooldownFollowsTheLastChange) {
  struct Case {
    int64_t changed_ago;  // -1: never changed
    bool can_change;
    int64_t days;
  };
  // The wait is 30 days, and what is left is rounded up to whole days. A change 29 days and 5
  // seconds ago leaves 86,395 seconds, shown as 1 day; a change one day ago leaves exactly 29. At
  // exactly 30 days nothing is left and the change is allowed.
  const Case cases[] = {
      {-1, true, 0},
      {29 * 86'400 + 5, false, 1},
      {30 * 86'400, true, 0},
      {86'400, false, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed_ago);
    // A stored 0 stands for a name that was never changed.
    const int64_t at = c.changed_ago < 0 ? 0 : clock_ - c.changed_ago;
    // Both columns get the same time, so the name and the slug can share one expected result.
    exec("UPDATE nb_users SET display_name_changed_at = " + std::to_string(at) +
         ", profile_slug_changed_at = " + std::to_string(at) +
         " WHERE id = " + std::to_string(me_));
    MemberPage page = build("/user/settings");
    EXPECT_EQ(page.data["NickCanChange"], c.can_change);
    EXPECT_EQ(page.data["NickCooldownDays"], c.days);
    EXPECT_EQ(page.data["SlugCanChange"], c.can_change);
    EXPECT_EQ(page.data["SlugCooldownDays"], c.days);
    EXPECT_EQ(page.data["PublicProfileURL"], "/profile/ps_alice");
    // Inside the wait the name field stays open for a change of letter case, and says so.
    const std::string case_only = c.can_change ? ""
                                               : fmt::sprintf(en("member.nick_case_only"),
                                                              formatUnixMinute(at + 30 * 86'400));
    EXPECT_EQ(AsString(page.data["NickCaseOnlyText"]), case_only);
    const http::Response res = get(pageUser, "/user/settings", "", cookie_);
    // Cuts out the one input tag, from its start to the next closing bracket, because "readonly"
    // may well stand elsewhere on the page. The ASSERT has to come before the cut: substr throws
    // when its start is npos.
    const size_t field = res.body.find("<input name=\"display_name\"");
    ASSERT_NE(field, std::string::npos);
    EXPECT_EQ(res.body.substr(field, res.body.find('>', field) - field).find("readonly"),
              std::string::npos);
    // Outside the wait the text is empty, and searching the page for an empty text would prove
    // nothing.
    if (!c.can_change) {
      EXPECT_TRUE(has(res, case_only));
    }
  }
  // 2,592,000 seconds less the 10 that have passed leaves 2,591,990.
  EXPECT_EQ(nameCooldownLeft(clock_ - 10, clock_), 30 * 86'400 - 10);
}

TEST_F(MemberPageTest, FavoritesListOnlyPublishedPostsNewestFirst) {
  const int64_t older = addPost(other_, board_, 1, "Older favorite");
  const int64_t newer = addPost(other_, board_, 1, "Newer favorite");
  const int64_t hidden = addPost(other_, board_, 0, "Hidden favorite");
  insert("INSERT INTO nb_favorites (user_id, post_id, created_at) VALUES (?,?,10)", {me_, older});
  insert("INSERT INTO nb_favorites (user_id, post_id, created_at) VALUES (?,?,20)", {me_, newer});
  // The hidden post gets the latest time, so it would head the list if the status were not
  // checked.
  insert("INSERT INTO nb_favorites (user_id, post_id, created_at) VALUES (?,?,30)", {me_, hidden});
  // Bob keeps the same post as alice; without the filter on the member it would appear twice in
  // her list.
  insert("INSERT INTO nb_favorites (user_id, post_id, created_at) VALUES (?,?,5)", {other_, older});

  const Value favorites = build("/user/favorites").data["Favorites"];
  EXPECT_EQ(ids(favorites), (std::vector<int64_t>{newer, older}));
  EXPECT_EQ(favorites[0]["author_name"], "dn_bob");
  EXPECT_EQ(favorites[0]["profile_slug"], "ps_bob");
  // fav_at is the time at which the favorite was made, taken from the favorite's row and not from
  // the post.
  EXPECT_EQ(AsInt64(favorites[0]["fav_at"]), 20);
  EXPECT_FALSE(has(get(pageUser, "/user/favorites", "", cookie_), "Hidden favorite"));
}

TEST_F(MemberPageTest, AttachmentsAndSubscriptionsAreTheMembersOwn) {
  const int64_t live =
      insert("INSERT INTO nb_attachments (user_id, attach_key, filename, status) VALUES (?,?,?,1)",
             {me_, "k1", "photo.png"});
  // Two rows that must stay out: one of alice's own with status 0, and a live one that belongs to
  // bob.
  insert("INSERT INTO nb_attachments (user_id, attach_key, status) VALUES (?, 'k2', 0)", {me_});
  insert("INSERT INTO nb_attachments (user_id, attach_key, status) VALUES (?, 'k3', 1)", {other_});
  insert("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (?,'post',1)",
         {live});
  insert("INSERT INTO nb_subscriptions (user_id, board_id) VALUES (?, ?)", {me_, board_});
  insert("INSERT INTO nb_subscriptions (user_id, board_id) VALUES (?, ?)",
         {other_, addBoard("elsewhere")});

  const Value files = build("/user/attachments").data["Attachments"];
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(AsInt64(files[0]["ref_count"]), 1);
  EXPECT_TRUE(has(get(pageUser, "/user/attachments", "", cookie_), "photo.png"));

  const Value subs = build("/user/subscriptions").data["Subs"];
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0]["slug"], "general");

  // The hidden post is the one post alice has in this test, so a PostCount of 1 shows that the
  // overview counts hidden posts too.
  addPost(me_, board_, 0);
  MemberPage overview = build("/user");
  EXPECT_EQ(overview.data["SubCount"], 1);
  EXPECT_EQ(overview.data["PostCount"], 1);
}

// Before a file goes to the trash the member hears in how many posts readers will miss it: the
// live posts that show it, in their body or in a live comment, in an open board, each once.
TEST_F(MemberPageTest, DeletingAFileSaysInHowManyLivePostsItIsShown) {
  // Adds a live attachment of alice's and returns its id. The extension matters below, as it
  // decides between the wording for pictures and the one for links.
  auto file = [&](const std::string& key, const std::string& name, const std::string& ext) {
    return insert("INSERT INTO nb_attachments (user_id, attach_key, filename, ext, status) "
                  "VALUES (?, ?, ?, ?, 1)",
                  {me_, key, name, ext});
  };
  // Records that a post or a comment uses the file; target is the id of that post or comment.
  auto use = [&](int64_t attach, const std::string& type, int64_t target) {
    insert("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (?, ?, ?)",
           {attach, type, target});
  };
  // Six uses follow, but two posts count: shown_twice, which has the picture in its body and in a
  // comment, and bob's post with a live comment. The other three uses each break one condition or
  // sit in a place readers cannot reach.
  const int64_t picture = file("pic", "gull.png", "png");
  const int64_t shown_twice = addPost(me_, board_);
  use(picture, "post", shown_twice);
  use(picture, "comment", addComment(other_, shown_twice));  // the same post again
  use(picture, "comment", addComment(other_, addPost(other_, board_)));
  use(picture, "post", addPost(me_, board_, 0));                           // a trashed post
  use(picture, "comment", addComment(other_, addPost(other_, board_), 0));  // a trashed comment
  use(picture, "comment", addComment(other_, addPost(other_, board_, 0)));  // under a trashed post
  use(picture, "post", addPost(me_, addBoard("closed", 0)));               // a closed board
  const int64_t notes = file("doc", "notes.txt", "txt");
  use(notes, "post", shown_twice);
  file("idle", "idle.png", "png");

  // Keyed by attach_key, so the comparison does not depend on the order in which the files are
  // listed.
  std::map<std::string, int64_t> live;
  const Value files = build("/user/attachments").data["Attachments"];
  for (const Value& row : files) {
    live[AsString(row["attach_key"])] = AsInt64(row["live_posts"]);
  }
  EXPECT_EQ(live, (std::map<std::string, int64_t>{{"pic", 2}, {"doc", 1}, {"idle", 0}}));

  const http::Response page = get(pageUser, "/user/attachments", "", cookie_);
  // The three questions differ by use and type of file: a picture goes missing, another file
  // leaves a dead link, and a file no live post shows gets the plain question. The noun follows
  // the number, "2 posts" but "1 post".
  EXPECT_TRUE(has(page, "data-confirm=\"This file is shown in 2 posts; readers will see a missing "
                        "picture there. Move it to the trash?\""));
  EXPECT_TRUE(has(page, "data-confirm=\"This file is linked in 1 post; readers will find a link "
                        "that no longer works there. Move it to the trash?\""));
  EXPECT_TRUE(has(page, "data-confirm=\"Move this file to the trash?\""));
  const http::Response chinese = get(pageUser, "/user/attachments", "lang=zh-cn", cookie_);
  EXPECT_TRUE(has(chinese, "该附件显示在 2 篇帖子中，移入回收站后读者在那里会看到图片缺失。"));
}

TEST_F(MemberPageTest, ProfileVisibilityIsPrivateOnlyForZero) {
  struct Case {
    const char* body;
    int64_t stored;
  };
  // The cases run in order on the same member's row. The second profile_public=0 is there to put a
  // 0 in place, so that the last case reaches 1 just by writing it.
  const Case cases[] = {{"profile_public=0", 0},
                        {"profile_public=1", 1},
                        {"", 1},
                        {"profile_public=0", 0},
                        {"profile_public=no", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    http::Request req = request("/api/v1/profile", "", "");
    req.method = "POST";
    req.body = c.body;
    // Marks the body as form fields. The request has no cookie, because the member's id is passed
    // to extendProfileAPI as an argument.
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    extendProfileAPI(*app_, req, me_);
    EXPECT_EQ(count("SELECT profile_public FROM nb_users WHERE id = " + std::to_string(me_)),
              c.stored);
  }
}

// The header's member menu leads to the console only for the community administrator.
TEST_F(MemberPageTest, HeaderMenuLinksTheConsoleForTheAdministratorOnly) {
  // The whole link is compared, label included. The check with the administrator's cookie also
  // backs the two EXPECT_FALSE checks: if the markup of the header changed, they would pass for
  // the wrong reason, but that one would fail.
  const std::string console_link = "<a href=\"/admin\">" + en("header.admin") + "</a>";
  EXPECT_FALSE(has(get(pageUser, "/user", "", cookie_), console_link));

  const int64_t admin = addUser("admin");
  exec("UPDATE nb_users SET gid = 1, status = 1 WHERE id = " + std::to_string(admin));
  const std::string admin_cookie = signIn(admin, "admin");
  http::Response page = get(pageUser, "/user", "", admin_cookie);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(has(page, console_link)) << page.body;

  // A member of the administrators' group under another name is not the administrator.
  exec("UPDATE nb_users SET gid = 1 WHERE id = " + std::to_string(me_));
  EXPECT_FALSE(has(get(pageUser, "/user", "", cookie_), console_link));
}

}  // namespace
}  // namespace nb::page_test
