// The post editor page: sign-in redirects, board preselection, editing one's own post, the
// unavailable-edit notice and the page flags.
#include <gtest/gtest.h>

#include <string>

#include "posts/editor/editor.h"
#include "tests/src/community/member/page_fixture.h"

namespace nb::page_test {
namespace {

// Checks the post editor at two levels: build() returns the data the page is made from, and get()
// runs the whole handler for status, redirects and HTML. SetUp signs in one member and lays out
// four boards in two categories, one board switched off, in an arrangement that makes ordering
// mistakes visible. The tests then vary the query string, the member's posts and the settings, and
// look at which board is chosen, which form is filled and when editing is refused.
class EditorPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    me_ = addUser("alice");
    other_ = addUser("bob");
    cookie_ = signIn(me_, "alice");
    // Boards and categories already present are removed, so that the tests can rely on exactly
    // three live boards and their order.
    exec("DELETE FROM nb_boards");
    exec("DELETE FROM nb_categories");
    // The category sorted second is inserted first, so an order by id would differ from the
    // expected order by sort_order.
    const int64_t second =
        insert("INSERT INTO nb_categories (slug, name, sort_order) VALUES ('b', 'Second', 2)", {});
    const int64_t first =
        insert("INSERT INTO nb_categories (slug, name, sort_order) VALUES ('a', 'First', 1)", {});
    // The last argument is the sort order within a category. News has 0 but sits in the second
    // category, so the page should list help (1), chat (5) and then news.
    news_ = addBoard("news", 1, second, 0);
    chat_ = addBoard("chat", 1, first, 5);
    help_ = addBoard("help", 1, first, 1);
    closed_ = addBoard("closed", 0, first, 0);
  }

  EditorPage build(const std::string& query) {
    http::Request req = request("/post", query, cookie_);
    // The session is dereferenced unchecked, so this needs the cookie that SetUp obtained.
    return buildEditorPage(*app_, req, *sessionFor(cookie_));
  }

  int64_t me_ = 0, other_ = 0, news_ = 0, chat_ = 0, help_ = 0, closed_ = 0;
  std::string cookie_;
};

TEST_F(EditorPageTest, VisitorGoesToSignInWithTheEscapedWayBack) {
  struct Case {
    const char* query;
    const char* location;
  };
  // In the third case the plus signs decode to spaces that are trimmed, and id wins over board_id.
  // A blank id counts as none. In the last, "a&b" is escaped to a%26b for the inner address, and
  // its percent sign once more for next, giving a%2526b.
  const Case cases[] = {
      {"id=12", "/login?next=%2Fpost%3Fid%3D12"},
      {"board_id=3", "/login?next=%2Fpost%3Fboard_id%3D3"},
      {"id=+7+&board_id=3", "/login?next=%2Fpost%3Fid%3D7"},
      {"", "/login?next=%2Fpost"},
      {"id=%20", "/login?next=%2Fpost"},
      {"id=a%26b", "/login?next=%2Fpost%3Fid%3Da%2526b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // No cookie is passed, which is what makes this request a visitor's.
    http::Response res = get(pagePost, "/post", c.query);
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers.get("Location"), c.location);
  }
}

TEST_F(EditorPageTest, NewPostPageOffersLiveBoardsInCategoryOrder) {
  EditorPage page = build("");
  ASSERT_FALSE(page.edit_unavailable);
  const Value& data = page.data;
  ASSERT_EQ(data["Boards"].size(), 3u);
  EXPECT_EQ(AsInt64(data["Boards"][0]["id"]), help_);
  EXPECT_EQ(AsInt64(data["Boards"][1]["id"]), chat_);
  EXPECT_EQ(AsInt64(data["Boards"][2]["id"]), news_);
  EXPECT_EQ(data["Boards"][0]["cat_name"], "First");
  EXPECT_EQ(data["PageTitle"], en("page.post"));
  // If a missing text came back as its own key, the title check above would pass by comparing two
  // equal keys. This line rules that out.
  EXPECT_NE(en("page.post"), "page.post");
  EXPECT_EQ(data["Nav"], "post");
  EXPECT_EQ(data["NoIndex"], true);
  EXPECT_EQ(data["EditTags"], "");
  EXPECT_EQ(data["R2SignedMap"], Value::object());
  EXPECT_TRUE(data["TagSuggest"].is_array());
  // The keys for editing and preselection are left out altogether on a blank form, not set to null
  // or 0.
  EXPECT_FALSE(data.contains("EditPost"));
  EXPECT_FALSE(data.contains("SelectedBoardID"));
  EXPECT_EQ(data["ContentCaptcha"], false);
  EXPECT_EQ(data["QualityAssistEnabled"], true);
  const std::string theme = data["ThemeClass"];
  // The booting class comes last, and the theme before it may be empty, so both forms are
  // accepted.
  EXPECT_TRUE(theme.ends_with(" nb-post-booting") || theme == "nb-post-booting") << theme;

  http::Response res = get(pagePost, "/post", "", cookie_);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, R"(action="/api/v1/post")"));
  EXPECT_TRUE(has(res, "nb-post-booting"));
  EXPECT_TRUE(has(res, "Board help"));
  EXPECT_FALSE(has(res, "Board closed"));
}

TEST_F(EditorPageTest, BoardParameterPreselectsOnlyALiveBoard) {
  EditorPage chosen = build("board_id=" + std::to_string(chat_));
  EXPECT_EQ(chosen.data["SelectedBoardID"], chat_);
  EXPECT_EQ(chosen.data["SelectedBoardName"], "Board chat");
  EXPECT_EQ(chosen.data["SelectedBoardCat"], "First");

  // A board that is off, a word, a negative number and an id no board has all act alike: nothing
  // is chosen and the three boards are still offered.
  for (const std::string& query : {"board_id=" + std::to_string(closed_), std::string("board_id=x"),
                                   std::string("board_id=-1"), std::string("board_id=999")}) {
    SCOPED_TRACE(query);
    EditorPage page = build(query);
    EXPECT_FALSE(page.data.contains("SelectedBoardID"));
    EXPECT_EQ(page.data["Boards"].size(), 3u);
  }
  EXPECT_EQ(get(pagePost, "/post", "board_id=" + std::to_string(closed_), cookie_).status, 200);
}

TEST_F(EditorPageTest, WithoutParametersTheBoardOfTheNewestLivePostIsPreselected) {
  // A post on a switched-off board does not count, so with nothing else to go by no board is
  // chosen.
  addPost(me_, closed_);
  EXPECT_FALSE(build("").data.contains("SelectedBoardID"));

  addPost(me_, news_);
  // This is the newest post that qualifies. Each of the three added after it fails on one point,
  // so each condition is tested by itself.
  addPost(me_, chat_);
  addPost(me_, help_, 0);  // hidden: not counted
  addPost(other_, help_);  // someone else's
  addPost(me_, closed_);   // on a board that is off: skipped
  EditorPage page = build("");
  EXPECT_EQ(page.data["SelectedBoardID"], chat_);
  EXPECT_EQ(page.data["SelectedBoardName"], "Board chat");
}

TEST_F(EditorPageTest, EditingOwnLivePostFillsTheForm) {
  // The title holds markup so that the checks at the end can tell an escaped value from a raw one.
  const int64_t post = addPost(me_, help_, 1, "My <b>post</b>");
  const int64_t tag = insert("INSERT INTO nb_tags (slug, name) VALUES ('cpp', 'cpp')", {});
  insert("INSERT INTO nb_post_tags (post_id, tag_id) VALUES (?, ?)", {post, tag});

  EditorPage page = build("id=" + std::to_string(post));
  ASSERT_FALSE(page.edit_unavailable);
  EXPECT_EQ(AsInt64(page.data["EditPost"]["id"]), post);
  EXPECT_EQ(page.data["EditPost"]["body"], "body text");
  EXPECT_EQ(page.data["PageTitle"], en("page.edit_post"));
  EXPECT_EQ(page.data["EditTags"], "cpp");
  EXPECT_EQ(page.data["SelectedBoardID"], help_);
  EXPECT_EQ(page.data["SelectedBoardName"], "Board help");

  http::Response res = get(pagePost, "/post", "id=" + std::to_string(post), cookie_);
  ASSERT_EQ(res.status, 200) << res.body;
  // The form's target changes to the update address, while a new post is sent to /api/v1/post.
  EXPECT_TRUE(has(res, R"(action="/api/v1/post/update")"));
  EXPECT_TRUE(has(res, R"(value="My &lt;b&gt;post&lt;/b&gt;")"));
  EXPECT_FALSE(has(res, "My <b>post</b>"));
}

TEST_F(EditorPageTest, EditingAPostOnABoardSwitchedOffKeepsOnlyItsID) {
  const int64_t post = addPost(me_, closed_);
  EditorPage page = build("id=" + std::to_string(post));
  // The id is kept although the board is not among those offered, so the post's current board is
  // still known to the page.
  EXPECT_EQ(page.data["SelectedBoardID"], closed_);
  EXPECT_FALSE(page.data.contains("SelectedBoardName"));
  EXPECT_FALSE(page.data.contains("SelectedBoardCat"));
}

TEST_F(EditorPageTest, PostsThatAreNotOwnLivePostsGiveTheNotice) {
  const int64_t theirs = addPost(other_, help_);
  const int64_t scheduled = addPost(me_, help_, 2);
  const int64_t hidden = addPost(me_, help_, 0);
  // Another member's post, a scheduled one, a hidden one and an id that does not exist all get the
  // same notice and 404, so the answer does not tell them apart.
  for (int64_t id : {theirs, scheduled, hidden, int64_t{9999}}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(build("id=" + std::to_string(id)).edit_unavailable);
    http::Response res = get(pagePost, "/post", "id=" + std::to_string(id), cookie_);
    EXPECT_EQ(res.status, 404);
    EXPECT_TRUE(has(res, en("post.edit_missing_title")));
    EXPECT_TRUE(has(res, R"(href="/user/posts")"));
    EXPECT_TRUE(has(res, R"(href="/post")"));
  }
}

TEST_F(EditorPageTest, AnIDThatIsNotAPositiveIntegerGivesABlankForm) {
  // Without an id this post would have chat preselected. Its absence below shows that even an
  // unusable id switches that default off.
  addPost(me_, chat_);
  for (const char* query : {"id=abc", "id=0", "id=-4", "id=12x"}) {
    SCOPED_TRACE(query);
    EditorPage page = build(query);
    EXPECT_FALSE(page.edit_unavailable);
    EXPECT_FALSE(page.data.contains("EditPost"));
    EXPECT_FALSE(page.data.contains("SelectedBoardID"));
    EXPECT_EQ(page.data["PageTitle"], en("page.post"));
  }
}

TEST_F(EditorPageTest, FlagsFollowTheSettings) {
  // The call returns an error value that is false on success, hence ASSERT_FALSE. Both settings
  // are turned against the values the blank page test sees, captcha off and quality help on.
  ASSERT_FALSE(UpsertSetting("captcha_content", "1"));
  ASSERT_FALSE(UpsertSetting("insights_enabled", "0"));
  EditorPage page = build("");
  EXPECT_EQ(page.data["ContentCaptcha"], true);
  EXPECT_EQ(page.data["QualityAssistEnabled"], false);
  http::Response res = get(pagePost, "/post", "", cookie_);
  EXPECT_TRUE(has(res, "data-captcha"));
  EXPECT_FALSE(has(res, "data-quality-check"));
}

}  // namespace
}  // namespace nb::page_test
