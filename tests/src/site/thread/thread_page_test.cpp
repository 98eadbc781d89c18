/*
 * Sends requests through pageThread and checks the finished response: status, redirect target and
 * HTML. Members, boards, posts and comments are inserted first, then get() or a hand-built request
 * fetches the page, and most checks search the body for text that must or must not be there. Views
 * wait in memory until flushPostViews writes them, so tests flush before they read view_count from
 * the database. The last test compares the number of SQL statements behind two pages.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "site/thread/thread.h"
#include "site/thread/view_count.h"
#include "tests/src/site/thread/thread_fixture.h"

namespace nb::thread_test {
namespace {

class ThreadPageTest : public ThreadTest {
 protected:
  void SetUp() override {
    ThreadTest::SetUp();
    author_ = addUser("author");
    board_ = addBoard("general");
  }

  // For requests that need no query string; tests that set raw_query build the request themselves.
  http::Response get(const std::string& path, const std::string& cookie = "") {
    http::Request req = request(path, cookie);
    http::Response res;
    pageThread(*app_, req, res);
    return res;
  }

  int64_t author_ = 0;
  int64_t board_ = 0;
};

TEST_F(ThreadPageTest, WrongOrMissingSlugRedirectsToTheCanonicalAddress) {
  const int64_t id = addPost(author_, board_, "hello");
  const std::string canonical = "/topic/" + std::to_string(id) + "/hello";
  struct Case {
    std::string path;
    // The slug is compared with case, so Hello redirects to hello. What follows the slug does not
    // matter, be it a slash or another segment, and a zero in front of the id still finds the post
    // without a redirect.
    int status;
  } cases[] = {
      {"/topic/" + std::to_string(id), 301},
      {"/topic/" + std::to_string(id) + "/other", 301},
      {"/topic/" + std::to_string(id) + "/Hello", 301},
      {canonical, 200},
      {canonical + "/", 200},
      {canonical + "/extra", 200},
      {"/topic/0" + std::to_string(id) + "/hello", 200},
  };
  EXPECT_EQ(get("/topic/" + std::to_string(id)).status, 301);
  // Flushing first makes the 0 below mean that no view was taken, not that one is still waiting to
  // be written.
  EXPECT_TRUE(flushPostViews());
  EXPECT_EQ(count("SELECT view_count FROM nb_posts WHERE id=" + std::to_string(id)), 0)
      << "a redirect counts no view";
  for (const Case& c : cases) {
    http::Request req = request(c.path);
    req.raw_query = "lang=zh-cn&x=1";
    http::Response res;
    pageThread(*app_, req, res);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.status == 301) {
      // The whole Location is compared, so lang and x must not reappear in it.
      EXPECT_EQ(res.headers.get("Location"), canonical) << c.path;  // the query is dropped
    }
  }
}

// With no stored slug there is no canonical form to redirect to, so the address with or without a
// slug answers 200.
TEST_F(ThreadPageTest, EmptyStoredSlugIsServedAtAnyAddress) {
  const int64_t id = addPost(author_, board_, "");
  EXPECT_EQ(get("/topic/" + std::to_string(id)).status, 200);
  EXPECT_EQ(get("/topic/" + std::to_string(id) + "/anything").status, 200);
}

TEST_F(ThreadPageTest, NotLivePostsAnswerThePlainNotFound) {
  const int64_t hidden = addPost(author_, board_, "hello", 0);
  const int64_t scheduled = addPost(author_, board_, "hello", 2);
  // The post itself is live, and its author's row is deleted only after it has been added, which
  // leaves a post without an author.
  const int64_t orphan = addPost(addUser("gone"), board_, "hello");
  exec("DELETE FROM nb_users WHERE username='gone'");
  // An id that is not a number, zero, missing or unknown must look the same as a hidden (0),
  // scheduled (2) or orphaned post. The same status and body give no hint that a post exists.
  for (const std::string& path :
       {std::string("/topic/abc"), std::string("/topic/0"), std::string("/topic/"),
        "/topic/" + std::to_string(hidden) + "/hello",
        "/topic/" + std::to_string(scheduled) + "/hello",
        "/topic/" + std::to_string(orphan) + "/hello", std::string("/topic/99999/hello")}) {
    http::Response res = get(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.body, "404 page not found") << path;
  }
}

// Status 0 takes a board out of use but not its threads: the post is live in its own right, so its
// page still opens.
TEST_F(ThreadPageTest, SwitchedOffBoardStillShowsThePost) {
  const int64_t off = addBoard("off", 0);
  const int64_t id = addPost(author_, off, "hello");
  http::Response res = get("/topic/" + std::to_string(id) + "/hello");
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("A title"), std::string::npos);
}

// A thread in the set-up's board names the board and its category in the reader's language
// (title, breadcrumbs, structured data, the board card) while they keep the set-up's names.
TEST_F(ThreadPageTest, TheSetUpsBoardIsNamedInTheReadersLanguage) {
  const int64_t lounge = count("SELECT id FROM nb_boards WHERE slug='lounge'");
  // The board comes from the installation script; without it the updates below would change
  // nothing and the checks would fail for an unclear reason.
  ASSERT_GT(lounge, 0);
  // Names, description and category are set to fixed values, so the result does not depend on what
  // the installation script stored for them.
  exec("UPDATE nb_boards SET name='Lounge', description='Welcome to the interest feed community', "
       "category_id=(SELECT id FROM nb_categories WHERE slug='general') WHERE slug='lounge'");
  exec("UPDATE nb_categories SET name='General', status=1 WHERE slug='general'");
  const int64_t id = addPost(author_, lounge, "hello");
  for (const auto& [lang, board, welcome, category] :
       {std::tuple{"en", "Lounge", "Welcome to the interest feed community", "General"},
        std::tuple{"zh-cn", "大厅", "欢迎来到兴趣信息流社区", "综合"}}) {
    http::Request req = request("/topic/" + std::to_string(id) + "/hello");
    req.raw_query = std::string("lang=") + lang;
    http::Response res;
    pageThread(*app_, req, res);
    ASSERT_EQ(res.status, 200) << lang;
    const std::string& page = res.body;
    // Each search covers one place by the markup around the name: the title, the structured data,
    // a board link, a category link and the description paragraph. A translation missed in one of
    // them therefore fails on its own line.
    EXPECT_NE(page.find(std::string("<title>A title - ") + board), std::string::npos) << lang;
    EXPECT_NE(page.find(std::string("\"name\":\"") + board + "\""), std::string::npos) << lang;
    EXPECT_NE(page.find(std::string(">") + board + "</a>"), std::string::npos) << lang;
    EXPECT_NE(page.find(std::string(">") + category + "</a>"), std::string::npos) << lang;
    EXPECT_NE(page.find(std::string("<p>") + welcome + "</p>"), std::string::npos) << lang;
  }
}

TEST_F(ThreadPageTest, BodyAndCommentsAreSanitised) {
  const int64_t id =
      addPost(author_, board_, "hello", 1, "<p><b>bold</b><script>alert(1)</script></p>");
  addComment(addUser("c"), id, 0, 0,
             "<p>hi<script>steal()</script><img src=x onerror=alert(2)></p>");
  http::Response res = get("/topic/" + std::to_string(id) + "/hello");
  ASSERT_EQ(res.status, 200);
  // Harmless markup has to survive, or a sanitiser that removed everything would pass the checks
  // below.
  EXPECT_NE(res.body.find("<b>bold</b>"), std::string::npos);
  EXPECT_EQ(res.body.find("alert(1)"), std::string::npos);
  // These searches cover the whole page, so a template that used onerror itself would fail here
  // too.
  EXPECT_EQ(res.body.find("onerror"), std::string::npos);
  EXPECT_EQ(res.body.find("steal()"), std::string::npos);
}

TEST_F(ThreadPageTest, CommentsInTreeOrderWithLabelsAndBlockedAuthorsRemoved) {
  const int64_t id = addPost(author_, board_, "hello");
  const int64_t mod = addUser("moddy");
  insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (?, ?)", {board_, mod});
  insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (?, ?)", {board_, author_});
  const int64_t pest = addUser("pest");
  const int64_t viewer = addUser("viewer");
  insert("INSERT INTO nb_blocks (user_id, blocked_user_id) VALUES (?, ?)", {viewer, pest});

  // The low-scored comment is added first, so insertion order and score order differ and the page
  // order below can only come from the scores and the tree.
  const int64_t low = addComment(mod, id, 0, 1, "low-top");
  const int64_t high = addComment(pest, id, 0, 5, "blocked-top");
  addComment(author_, id, high, 0, "reply-of-blocked");
  addComment(mod, id, low, 0, "reply-of-low");

  http::Response guest = get("/topic/" + std::to_string(id) + "/hello");
  const std::string& html = guest.body;
  ASSERT_EQ(guest.status, 200);
  const size_t a = html.find("blocked-top"), b = html.find("reply-of-blocked"),
               c = html.find("low-top"), d = html.find("reply-of-low");
  ASSERT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos &&
              d != std::string::npos);
  // Expected order: the comment with score 5, its reply, the one with score 1, its reply. Sorting
  // all four by score alone would separate the first reply, which has 0, from its parent.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_NE(html.find("comment depth-0 is-preferred"), std::string::npos);
  // The author's reply is both OP and moderator.
  const std::string reply_block = html.substr(html.rfind("<li", b), b - html.rfind("<li", b));
  // The block runs from the last list item opened before the reply to its text, so labels of other
  // comments cannot satisfy these checks.
  EXPECT_NE(reply_block.find(">OP<"), std::string::npos);
  EXPECT_NE(reply_block.find(">Mod<"), std::string::npos);

  http::Response blocked = get("/topic/" + std::to_string(id) + "/hello", signIn(viewer, "viewer"));
  EXPECT_EQ(blocked.body.find("blocked-top"), std::string::npos);
  // Blocking hides the blocked member's own comment, but a reply to it by someone else stays.
  const size_t reply = blocked.body.find("reply-of-blocked");
  ASSERT_NE(reply, std::string::npos);
  // Forty characters from the start of the reply's list item are enough for its depth class and
  // too few to run far into the item. The reply keeps depth 1 although its parent is gone.
  EXPECT_NE(blocked.body.substr(blocked.body.rfind("<li class=\"comment", reply), 40).find("depth-1"),
            std::string::npos);
}

TEST_F(ThreadPageTest, PageCarriesSearchDataAndShareBar) {
  // Only weibo and qq are switched off; platforms the setting does not name, such as link, stay
  // on.
  setSetting("share_platforms", R"({"weibo":false,"qq":false})");
  // The body has no text, so a description cannot be taken from it and the one expected below is
  // made from the title and the board name.
  const int64_t id = addPost(author_, board_, "hello", 1, "<p></p>");
  http::Response res = get("/topic/" + std::to_string(id) + "/hello");
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("http://forum.test/topic/" + std::to_string(id) + "/hello"),
            std::string::npos);
  EXPECT_NE(res.body.find("A title — Board general · "), std::string::npos);
  // The search-engine data names the home page as the page does.
  const size_t ld = res.body.find("application/ld+json");
  ASSERT_NE(ld, std::string::npos);
  // Cutting out the structured data up to its closing tag keeps the two name checks from matching
  // text elsewhere on the page.
  const std::string data = res.body.substr(ld, res.body.find("</script>", ld) - ld);
  EXPECT_NE(data.find(R"("name":"Recommended")"), std::string::npos) << data;
  EXPECT_EQ(data.find("首页"), std::string::npos) << data;
  EXPECT_NE(res.body.find("data-share=\"link\""), std::string::npos);
  EXPECT_EQ(res.body.find("data-share=\"weibo\""), std::string::npos);
  // The QR code and WeChat targets open the drawn code of the thread's address.
  EXPECT_NE(res.body.find("data-share=\"qrcode\""), std::string::npos);
  EXPECT_NE(res.body.find("data-share=\"wechat\""), std::string::npos);
  EXPECT_NE(res.body.find("<div class=\"share-qr-code\"><svg "), std::string::npos);

  // The switch must take effect on the very next request and remove the whole bar.
  setSetting("share_bar_enabled", "0");
  EXPECT_EQ(get("/topic/" + std::to_string(id) + "/hello").body.find("data-share-bar"),
            std::string::npos);
}

TEST_F(ThreadPageTest, AuthorViewingLeavesTheCountAlone) {
  const int64_t id = addPost(author_, board_, "hello");
  const std::string cookie = signIn(author_, "author");
  get("/topic/" + std::to_string(id) + "/hello", cookie);
  get("/topic/" + std::to_string(id) + "/hello", cookie);
  EXPECT_TRUE(flushPostViews());
  // Two views with the author's session leave 0 after the flush.
  EXPECT_EQ(count("SELECT view_count FROM nb_posts WHERE id=" + std::to_string(id)), 0);
  // The same person without a session counts by address.
  get("/topic/" + std::to_string(id) + "/hello");
  EXPECT_TRUE(flushPostViews());
  EXPECT_EQ(count("SELECT view_count FROM nb_posts WHERE id=" + std::to_string(id)), 1);
}

// A page of many comments issues the statements of a page of one: nothing is read per comment.
TEST_F(ThreadPageTest, StatementsDoNotGrowWithTheComments) {
  auto statementsOf = [this](int64_t post_id) {
    BeginRequestSQLCount();
    http::Response res = get("/topic/" + std::to_string(post_id) + "/hello");
    // If counting were not running, -1 would come back and fail the check that the count is above
    // zero, instead of two equal empty results passing.
    const int64_t statements = currentRequestSQLCount().value_or(-1);
    // Counting ends before the status check, so the check adds nothing to it.
    EndRequestSQLCount();
    EXPECT_EQ(res.status, 200);
    return statements;
  };
  const int64_t small = addPost(author_, board_, "hello");
  addComment(author_, small, 0, 0, "one comment");
  const int64_t large = addPost(author_, board_, "hello");
  int64_t parent = 0;
  for (int i = 0; i < 12; ++i) {
    const int64_t commenter = addUser("commenter" + std::to_string(i));
    // Comments 0, 3, 6 and 9 start at the top level and the two after each reply to the one
    // before, giving four chains three levels deep. Each has its own author, Markdown and links,
    // so a lookup per author, parent or link would raise the count.
    parent = addComment(commenter, large, i % 3 == 0 ? 0 : parent, i,
                        "**comment** " + std::to_string(i) + " see https://example.org/" +
                            std::to_string(i) + " and [notes](/topic/1)");
  }
  // The warm-up uses a third post, so neither measured page has been viewed before and both start
  // from the same state.
  statementsOf(addPost(author_, board_, "hello"));  // settings and other caches warm up
  const int64_t for_small = statementsOf(small);
  EXPECT_GT(for_small, 0);
  // One comment against twelve must cost exactly the same; a single statement per comment would
  // add eleven.
  EXPECT_EQ(statementsOf(large), for_small);
}

}  // namespace
}  // namespace nb::thread_test
