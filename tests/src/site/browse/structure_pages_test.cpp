// Category index, category, board and tag pages.
#include "tests/src/site/browse/browse_fixture.h"

namespace nb::browse_test {
namespace {

// Calls the page handlers directly and judges them by searching the returned HTML. A test first
// stores its categories, boards, users, posts or tags through the fixture's helpers, or adjusts
// seeded rows with raw SQL, then passes a handler and path to get(), sometimes with a query string
// or sign-in cookie. Post ages and pin expiry are set relative to the fixture's clock_, so the
// rows must be in place before the request. Where a text may legitimately occur elsewhere on the
// page, the tests compare positions or cut out one section instead of searching the whole body.
class StructurePages : public BrowseTest {};

TEST_F(StructurePages, CategoryIndexListsEnabledCategoriesWithCounts) {
  const int64_t live = addCategory("gardens", 1, "All about **plants**");
  addCategory("closed", 0);
  const int64_t board = addBoard("roses", live);
  // A second board in the live category, switched off by the 0. The expected "1 board" below would
  // become 2 if the count included it.
  addBoard("hidden-board", live, 0);
  const int64_t user = addUser("ann");
  addPost(user, board, "Rose care");
  http::Response res = get(pageCategoryIndex, "/category");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "Cat gardens"));
  // The description is stored with ** marks, and the index has to show its words without them.
  EXPECT_TRUE(has(res, "All about plants"));
  EXPECT_FALSE(has(res, "Cat closed"));
  EXPECT_TRUE(has(res, "1 board · 1 post"));
  EXPECT_TRUE(has(res, "<link rel=\"canonical\" href=\"http://forum.example/category\">"));
}

TEST_F(StructurePages, CategoryShowsBoardsTotalsAndHotPosts) {
  const int64_t cat = addCategory("gardens");
  const int64_t roses = addBoard("roses", cat);
  const int64_t tulips = addBoard("tulips", cat);
  const int64_t user = addUser("ann");
  addPost(user, roses, "Fresh rose post");
  // Thirty days (30 * 86400 = 2592000 seconds) before the clock puts this post outside the 14-day
  // window. It still counts towards "2 posts" and is still listed by title, but "1 new in 14 days"
  // covers the fresh post alone.
  addPost(user, tulips, "Old tulip post", "body", clock_ - 30 * 86400);
  insert("INSERT INTO nb_subscriptions (user_id, board_id) VALUES (?, ?)", {user, roses});
  http::Response res = get(pageCategory, "/category/gardens");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "Board roses"));
  EXPECT_TRUE(has(res, "Board tulips"));
  EXPECT_TRUE(has(res, "<span>2 boards</span>"));
  EXPECT_TRUE(has(res, "<span>2 posts</span>"));
  EXPECT_TRUE(has(res, "<span>1 subscriber</span>"));
  EXPECT_TRUE(has(res, "<span>1 new in 14 days</span>"));
  EXPECT_TRUE(has(res, "Fresh rose post"));
  EXPECT_TRUE(has(res, "Old tulip post"));
}

TEST_F(StructurePages, CategoryKeepsEightHotPostsAfterTheBlockFilter) {
  const int64_t cat = addCategory("gardens");
  const int64_t board = addBoard("roses", cat);
  const int64_t viewer = addUser("viewer");
  const int64_t blocked = addUser("blocked");
  const int64_t other = addUser("other");
  insert("INSERT INTO nb_blocks (user_id, blocked_user_id) VALUES (?, ?)", {viewer, blocked});
  // With five blocked and ten other posts, cutting to eight before filtering could leave as few as
  // three. Ten visible posts are also enough to show that the list stops at eight.
  for (int i = 0; i < 5; ++i) addPost(blocked, board, "blocked-title-" + std::to_string(i));
  for (int i = 0; i < 10; ++i) addPost(other, board, "kept-title-" + std::to_string(i));
  http::Response res = get(pageCategory, "/category/gardens", "", signIn(viewer, "viewer"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_FALSE(has(res, "blocked-title-"));
  size_t shown = 0;
  // Counts each occurrence in the body, not each post, so the expected 8 also relies on the page
  // printing a title once per post.
  for (size_t at = res.body.find("kept-title-"); at != std::string::npos;
       at = res.body.find("kept-title-", at + 1)) {
    ++shown;
  }
  EXPECT_EQ(shown, 8u);
}

TEST_F(StructurePages, UnknownDisabledOrEmptySlugs) {
  addCategory("closed", 0);
  const int64_t cat = addCategory("open");
  addBoard("off", cat, 0);
  insertTag("offtag", "offtag", 0);
  struct Case {
    Handler handler;
    std::string path;
  } cases[] = {{pageCategory, "/category/nope"},
               {pageCategory, "/category/closed"},
               {pageBoard, "/board/nope"},
               {pageBoard, "/board/off"},
               {pageTag, "/tag/nope"},
               {pageTag, "/tag/offtag"},
               {pageTag, "/tag/"}};
  for (const Case& c : cases) {
    // The checks run inside a helper shared by all the cases, so the trace names the path that
    // failed.
    SCOPED_TRACE(c.path);
    expectPlainNotFound(get(c.handler, c.path));
  }
  // Nothing but slashes after "/category" means an empty slug, which redirects to the index. The
  // empty tag slug above gets a 404 instead.
  http::Response res = get(pageCategory, "/category///");
  EXPECT_EQ(res.status, 301);
  EXPECT_EQ(res.headers.get("Location"), "/category");
}

TEST_F(StructurePages, BoardShowsPinsApartFromItsList) {
  const int64_t cat = addCategory("gardens");
  const int64_t board = addBoard("roses", cat);
  const int64_t user = addUser("ann");
  const int64_t pinned = addPost(user, board, "Pinned-post");
  const int64_t expired = addPost(user, board, "Expired-pin");
  addPost(user, board, "Plain-post");
  // A sticky_until of 0 means a pin without an end, although 0 is earlier than the clock.
  exec("UPDATE nb_posts SET sticky=1, sticky_scope='board', sticky_until=0 WHERE id=" +
       std::to_string(pinned));
  // This pin ended ten seconds ago but its sticky flag is still 1, so the page has to compare the
  // time itself. The post must then return to the ordinary list.
  exec("UPDATE nb_posts SET sticky=1, sticky_scope='board', sticky_until=" +
       std::to_string(clock_ - 10) + " WHERE id=" + std::to_string(expired));
  http::Response res = get(pageBoard, "/board/roses");
  ASSERT_EQ(res.status, 200) << res.body;
  const size_t zone = res.body.find("class=\"browse-sticky\"");
  const size_t list = res.body.find("data-feed-list");
  ASSERT_NE(zone, std::string::npos);
  ASSERT_NE(list, std::string::npos);
  const size_t pin_at = res.body.find("Pinned-post");
  // The pin's first appearance has to fall between the start of the sticky zone and the start of
  // the list.
  EXPECT_TRUE(pin_at > zone && pin_at < list);
  // Searching from the list's start skips the copy in the sticky zone, so a match here would mean
  // the pin is shown twice.
  EXPECT_EQ(res.body.find("Pinned-post", list), std::string::npos);
  EXPECT_NE(res.body.find("Expired-pin", list), std::string::npos);
  EXPECT_NE(res.body.find("Plain-post", list), std::string::npos);
  // The endless list continues this board without moderation.
  EXPECT_TRUE(has(res, "\"scope\":\"board\""));
  EXPECT_TRUE(has(res, "\"canMod\":false"));
  EXPECT_TRUE(has(res, "\"boardId\":" + std::to_string(board)));
  // The offset counts the list's own rows, Expired-pin and Plain-post. Including the pin would
  // give 3.
  EXPECT_TRUE(has(res, "\"offset\":2"));
  EXPECT_TRUE(has(res, "\"hasMore\":false"));
  EXPECT_TRUE(has(res, "href=\"/category/gardens\""));
}

TEST_F(StructurePages, BoardViewerFlags) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  const int64_t member = addUser("member");
  const int64_t mod = addUser("mod");
  insert("INSERT INTO nb_subscriptions (user_id, board_id) VALUES (?, ?)", {mod, board});
  insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (?, ?)", {board, mod});
  const std::string kSubscribed = "<span class=\"badge\">Subscribed</span>";
  const std::string kModerator = "You moderate this board";
  // A guest (empty cookie) and a signed-in member without a subscription or moderator row must
  // both see neither mark. Both elements have to be std::string for the braced list to have one
  // type.
  for (const std::string& cookie : {std::string(), signIn(member, "member")}) {
    http::Response res = get(pageBoard, "/board/roses", "", cookie);
    ASSERT_EQ(res.status, 200);
    EXPECT_FALSE(has(res, kSubscribed));
    EXPECT_FALSE(has(res, kModerator));
  }
  http::Response res = get(pageBoard, "/board/roses", "", signIn(mod, "mod"));
  EXPECT_TRUE(has(res, kSubscribed));
  EXPECT_TRUE(has(res, kModerator));
}

TEST_F(StructurePages, BoardInDisabledCategoryHasNoCategoryCrumb) {
  const int64_t board = addBoard("roses", addCategory("closed", 0));
  addPost(addUser("ann"), board, "A post");
  http::Response res = get(pageBoard, "/board/roses");
  ASSERT_EQ(res.status, 200) << res.body;
  // The board itself still answers 200; neither the link to its disabled category nor that
  // category's name may appear.
  EXPECT_FALSE(has(res, "/category/closed"));
  EXPECT_FALSE(has(res, "Cat closed"));
}

TEST_F(StructurePages, TagListsItsPostsAndFindsDoublyEscapedSlugs) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  const int64_t user = addUser("ann");
  const int64_t tag = insertTag("玫瑰", "玫瑰");
  tagPost(addPost(user, board, "Tagged-post"), tag);
  addPost(user, board, "Untagged-post");
  // "/tag/%25E7%258E%25AB%25E7%2591%25B0" arrives decoded once.
  for (const std::string path : {"/tag/玫瑰", "/tag/%E7%8E%AB%E7%91%B0"}) {
    SCOPED_TRACE(path);
    http::Response res = get(pageTag, path);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_TRUE(has(res, "Tagged-post"));
    EXPECT_FALSE(has(res, "Untagged-post"));
    // Both spellings of the path must lead to the same absolute address, escaped exactly once.
    EXPECT_TRUE(has(res, "href=\"http://forum.example/tag/%E7%8E%AB%E7%91%B0\""));
    // The list's data carries the tag as raw text, also when the request path was still escaped.
    EXPECT_TRUE(has(res, "\"tag\":\"玫瑰\""));
  }
}


// The set-up's board and category keep their stored texts in the language of the set-up; while
// they are still those texts (in either language) every page words them in the reader's
// language, and once the operator names them they read as written everywhere.
TEST_F(StructurePages, SeededBoardAndCategoryTextsFollowTheReaderUntilRenamed) {
  const int64_t lounge = count("SELECT id FROM nb_boards WHERE slug='lounge'");
  // The cases below update this row by its slug; without it they would change nothing and the page
  // checks would mislead.
  ASSERT_GT(lounge, 0);
  addPost(addUser("ann"), lounge, "A lounge post");
  const std::string en_welcome = "Welcome to the interest feed community";
  const std::string zh_welcome = "欢迎来到兴趣信息流社区";
  struct Texts {
    std::string board, welcome, category;
  };
  const Texts english{"Lounge", en_welcome, "General"};
  const Texts chinese{"大厅", zh_welcome, "综合"};
  const Texts written{"Hangout", "Say hello here", "Misc"};
  // Each case gives the texts put in the tables and what an English and a Chinese reader should
  // then see.
  const struct {
    const char* what;
    Texts stored, en, zh;
  } cases[] = {
      {"set-up default in Chinese", chinese, english, chinese},
      {"set-up default in English", english, english, chinese},
      {"written by the operator", written, written, written},
      {"written, then restored to the defaults", english, english, chinese},
  };
  // The cases run in order on the same rows. The last one follows the operator's own texts, so it
  // shows that restoring a default text brings the translation back.
  for (const auto& c : cases) {
    // The texts are joined straight into the SQL, so a new case must not contain a single quote.
    exec("UPDATE nb_boards SET name='" + c.stored.board + "', description='" + c.stored.welcome +
         "' WHERE slug='lounge'");
    exec("UPDATE nb_categories SET name='" + c.stored.category + "' WHERE slug='general'");
    // Raw SQL does not drop the cached side panel, which could otherwise still carry the previous
    // case's names.
    InvalidateFeedAsideCache();
    for (const auto& [lang, want] : {std::pair{"en", c.en}, std::pair{"zh-cn", c.zh}}) {
      const std::string where = std::string(c.what) + " / " + lang;
      const std::string query = std::string("lang=") + lang;
      http::Response board = get(pageBoard, "/board/lounge", query);
      ASSERT_EQ(board.status, 200) << where;
      EXPECT_TRUE(has(board, "<h1 id=\"browse-heading\">" + want.board + "</h1>")) << where;
      // The closing tag is left out of the search, so more text may follow the board's name in the
      // title.
      EXPECT_TRUE(has(board, "<title>" + want.board)) << where;
      EXPECT_TRUE(has(board, "<meta name=\"description\" content=\"" + want.welcome)) << where;
      EXPECT_TRUE(has(board, "\"name\":\"" + want.category + "\"")) << where;  // breadcrumbs
      EXPECT_TRUE(has(board, ">A lounge post<")) << where;

      http::Response category = get(pageCategory, "/category/general", query);
      ASSERT_EQ(category.status, 200) << where;
      EXPECT_TRUE(has(category, "<h1 id=\"browse-heading\">" + want.category + "</h1>")) << where;
      EXPECT_TRUE(has(category, ">" + want.board + "</a></h2>")) << where;
      EXPECT_TRUE(has(category, "<p>" + want.welcome + "</p>")) << where;

      http::Response index = get(pageCategoryIndex, "/category", query);
      EXPECT_TRUE(has(index, ">" + want.category + "</a></h2>")) << where;
      // Picks the set-up texts of the language not expected: when "Lounge" is wanted, "大厅" and
      // "综合" must not appear.
      const Texts& other = want.board == "大厅" ? english : chinese;
      if (c.stored.board != written.board) {
        for (const http::Response* page : {&board, &category, &index}) {
          // The surrounding > and < limit the match to an element whose whole text is the name, so
          // longer texts containing it do not count.
          EXPECT_FALSE(has(*page, ">" + other.board + "<")) << where;
          EXPECT_FALSE(has(*page, ">" + other.category + "<")) << where;
        }
      }
    }
  }
}

// The tag page's search-engine data, breadcrumbs and description speak the page's language.
TEST_F(StructurePages, TagPageStructuredDataFollowsThePageLanguage) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  tagPost(addPost(addUser("ann"), board, "Tagged-post"), insertTag("roses", "roses"));
  struct Case {
    std::string query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"lang=en",
       {R"("name":"Recommended")", R"("name":"Tags")", "Posts tagged “roses”"},
       {"首页", "标签", "帖子聚合"}},
      {"lang=zh-cn", {R"("name":"推荐")", R"("name":"标签")", "标签「roses」下的帖子聚合"}, {"Tags"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    http::Response res = get(pageTag, "/tag/roses", c.query);
    ASSERT_EQ(res.status, 200) << res.body;
    const size_t ld = res.body.find("application/ld+json");
    ASSERT_NE(ld, std::string::npos);
    // Cuts out the first structured-data block, up to its closing script tag, so that words in the
    // menu or the rest of the page can neither satisfy nor break the checks.
    const std::string head = res.body.substr(ld, res.body.find("</script>", ld) - ld);
    for (const std::string& text : c.present) EXPECT_NE(head.find(text), std::string::npos) << text;
    // The match is exact and case-sensitive: "Tagged-post" does not contain "Tags", so the post's
    // title cannot fail the Chinese case.
    for (const std::string& text : c.absent) EXPECT_EQ(head.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace nb::browse_test
