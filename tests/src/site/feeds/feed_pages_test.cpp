// The home, popular, latest and discover pages rendered with the real templates, and the
// endless-list settings they hand to the page script.
#include "site/feeds/feed_lists.h"
#include "site/feeds/feeds.h"
#include "tests/src/site/listing/site_fixture.h"

namespace nb::site_test {
namespace {

using Handler = void (*)(App&, http::Request&, http::Response&);

// Handlers are called as plain functions with a hand-built request, so no router stands between a
// test and the page it checks. Each test starts with the one member alice, whose id goes into the
// posts it adds.
class FeedPagesTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    author_ = addUser("alice");
  }
  // Builds the request, runs the handler on the fixture's App and returns the response it filled.
  // The response is new on each call, so one test can load a page again after adding posts and
  // compare the two.
  http::Response page(Handler handler, const std::string& path, const std::string& query = "",
                      const std::string& cookie = "") {
    http::Request req = get(path, query, cookie);
    http::Response res;
    handler(*app_, req, res);
    return res;
  }
  // Whether the title appears in the page, and where.
  static size_t at(const http::Response& res, const std::string& title) {
    // The title has to fill the text between two tags exactly, so a copy inside an attribute or
    // inside the script settings does not count. The result is npos when the title is absent.
    return res.body.find(">" + title + "<");
  }
  // The endless-list settings the page hands to its script.
  static Value feedSettings(const http::Response& res) {
    const std::string marker = "window.NB_FEED = ";
    const size_t start = res.body.find(marker);
    // A page without the marker gives a null value instead of a parse of unrelated text.
    if (start == std::string::npos) return nullptr;
    const size_t end = res.body.find(";</script>", start);
    // The JSON runs from just after the marker up to the semicolon that closes the script, which
    // is left out because it is not part of the value.
    return Value::parse(res.body.substr(start + marker.size(), end - start - marker.size()));
  }
  int64_t author_ = 0;
};

// The site's description and keywords are stored in the set-up's language; while they are
// still the set-up's (in either language) the home page words them in the reader's, and an
// operator's own text reads as written in every language.
TEST_F(FeedPagesTest, SiteDescriptionAndKeywordsFollowTheReaderUntilWritten) {
  // Both languages' set-up texts are spelled out here because the page has to recognise the stored
  // text as one of them before it words it for the reader.
  struct Texts {
    std::string description, keywords;
  };
  const Texts english{"A content-driven interest feed community",
                      "community,interest,posts,discussion"};
  const Texts chinese{"内容驱动的兴趣信息流社区", "社区,兴趣,帖子,讨论"};
  const Texts written{"Roses and how to grow them", "roses,gardens"};
  const struct {
    const char* what;
    // The first goes into the settings, the other two are what readers with lang=en and lang=zh-cn
    // must see. The last case shows that each setting is judged alone: the operator's description
    // stays as written while the set-up keywords beside it still turn Chinese.
    Texts stored, en, zh;
  } cases[] = {
      {"set-up texts in English", english, english, chinese},
      {"set-up texts in Chinese", chinese, english, chinese},
      {"written by the operator", written, written, written},
      {"own description, set-up keywords",
       {written.description, english.keywords},
       {written.description, english.keywords},
       {written.description, chinese.keywords}},
  };
  for (const auto& c : cases) {
    // Both settings are written in every round, so nothing is left over from the case before.
    setSetting("description", c.stored.description);
    setSetting("keywords", c.stored.keywords);
    for (const auto& [lang, want] : {std::pair{"en", c.en}, std::pair{"zh-cn", c.zh}}) {
      const std::string where = std::string(c.what) + " / " + lang;
      http::Response home = page(pageHome, "/", std::string("lang=") + lang);
      ASSERT_EQ(home.status, 200) << where;
      // The description has to appear twice, in the plain meta tag and in the Open Graph one, and
      // both must follow the same rule.
      for (const std::string& tag :
           {"<meta name=\"description\" content=\"" + want.description + "\">",
            "<meta property=\"og:description\" content=\"" + want.description + "\">",
            "<meta name=\"keywords\" content=\"" + want.keywords + "\">"}) {
        EXPECT_NE(home.body.find(tag), std::string::npos) << where << ": " << tag;
      }
    }
  }
}

TEST_F(FeedPagesTest, GuestHomeShowsPinsFeaturedZoneAndTheRest) {
  // The pin needs both the sticky flag and the global scope here; the fixture's default scope is
  // empty.
  addPost({.user = author_, .sticky = 1, .scope = "global", .title = "Pinned one"});
  addPost({.user = author_, .featured = 1, .title = "Featured one"});
  addPost({.user = author_, .title = "Plain one"});
  const http::Response res = page(pageHome, "/");
  ASSERT_EQ(res.status, 200) << res.body;
  const size_t pinned = at(res, "Pinned one");
  const size_t featured = at(res, "Featured one");
  const size_t plain = at(res, "Plain one");
  // npos is the largest size_t, so a missing title would pass as "later" in the order checks
  // below. These asserts rule that out first.
  ASSERT_NE(pinned, std::string::npos);
  ASSERT_NE(featured, std::string::npos);
  ASSERT_NE(plain, std::string::npos);
  EXPECT_LT(pinned, featured);
  EXPECT_LT(featured, plain);
  // Pinned and featured posts are shown once, in their zones only.
  EXPECT_EQ(res.body.find(">Featured one<", featured + 1), std::string::npos);
  // The search starts one character past the first hit, so a second copy further down the page
  // would be found.
  EXPECT_EQ(res.body.find(">Pinned one<", pinned + 1), std::string::npos);
  const Value settings = feedSettings(res);
  EXPECT_EQ(settings["scope"], "home");
  EXPECT_EQ(settings["sort"], "hot");
  // Three posts are on the page, but the offset counts the ordinary list alone: the pin and the
  // featured post sit in their own zones, which leaves 1. One row is far from a full page, so
  // there is no more to load.
  EXPECT_EQ(settings["offset"], 1);
  EXPECT_EQ(settings["hasMore"], false);
}

TEST_F(FeedPagesTest, MemberHomeUsesSubscriptionsOnlyWhenTheyListSomething) {
  const int64_t other = addBoard("other");
  const int64_t member = addUser("member");
  addPost({.user = author_, .featured = 1, .title = "Featured one"});
  // The subscribed board holds nothing but this post, and status 0 keeps it out of lists. The
  // subscription exists but lists nothing, so the member gets the home page with the featured
  // zone.
  addPost({.board = other, .user = author_, .status = 0, .title = "Hidden one"});
  subscribe(member, other);
  const std::string cookie = signIn(member, "member");

  http::Response res = page(pageHome, "/", "", cookie);
  ASSERT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("featured-heading"), std::string::npos);

  addPost({.board = other, .user = author_, .title = "Subscribed one"});
  // Board 1 is where PostSpec puts posts by default, so the featured post now belongs to a
  // subscribed board too. It then shows as an ordinary row of the subscription list, with no
  // featured heading above it.
  subscribe(member, 1);
  res = page(pageHome, "/", "", cookie);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body.find("featured-heading"), std::string::npos);
  EXPECT_NE(at(res, "Subscribed one"), std::string::npos);
  EXPECT_NE(at(res, "Featured one"), std::string::npos);
}

TEST_F(FeedPagesTest, PopularSortsAndSendsNewToLatest) {
  EXPECT_EQ(page(pagePopular, "/popular", "sort=new").status, 302);
  EXPECT_EQ(page(pagePopular, "/popular", "sort=new").headers.get("Location"), "/latest");

  // Score and hot score are set against each other, so the two sorts must give opposite orders and
  // neither can pass by accident.
  addPost({.user = author_, .score = 1, .hot = 9, .title = "Hot one"});
  addPost({.user = author_, .score = 9, .hot = 1, .title = "Top one"});
  addPost({.user = author_, .sticky = 1, .scope = "global", .title = "Pinned one"});
  http::Response hot = page(pagePopular, "/popular");
  ASSERT_EQ(hot.status, 200);
  // The pinned post keeps the default hot score of 0, the lowest of the three, so it can come
  // first only because it is pinned.
  EXPECT_LT(at(hot, "Pinned one"), at(hot, "Hot one"));
  EXPECT_LT(at(hot, "Hot one"), at(hot, "Top one"));
  http::Response top = page(pagePopular, "/popular", "sort=top");
  EXPECT_LT(at(top, "Top one"), at(top, "Hot one"));
  EXPECT_EQ(feedSettings(top)["scope"], "popular");
  EXPECT_EQ(feedSettings(top)["sort"], "top");
}

TEST_F(FeedPagesTest, LatestHasNoPinZoneAndAFullPageHasMore) {
  for (int i = 0; i < 21; ++i) addPost({.user = author_, .created = 100 + i});
  // Created at 1, this is the oldest of 22 posts and falls outside the first 20 by date. It would
  // be on the page only if a pin lifted it there.
  addPost({.user = author_, .created = 1, .sticky = 1, .scope = "global", .title = "Pinned one"});
  http::Response res = page(pageLatest, "/latest");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(at(res, "Pinned one"), std::string::npos);
  const Value settings = feedSettings(res);
  EXPECT_EQ(settings["scope"], "latest");
  EXPECT_EQ(settings["sort"], "new");
  // The page holds 20 of the 22 posts, so the next request starts at 20. A full page is what sets
  // hasMore.
  EXPECT_EQ(settings["offset"], 20);
  EXPECT_EQ(settings["hasMore"], true);
  EXPECT_EQ(settings["pageSize"], 20);
  EXPECT_EQ(settings["showBoard"], true);
}

TEST_F(FeedPagesTest, DiscoverListsEnabledCategoriesAndBoards) {
  // The ids are given outright so that the boards below can name category 2. Each table gets one
  // enabled row and one with status 0, which must stay off the page.
  exec(
      "INSERT INTO nb_categories (id, slug, name, sort_order, status) VALUES "
      "(2, 'tech', 'Tech talk', 1, 1), (3, 'gone', 'Gone cat', 2, 0)");
  exec(
      "INSERT INTO nb_boards (category_id, slug, name, status) VALUES "
      "(2, 'cpp', 'Cpp board', 1), (2, 'old', 'Old board', 0)");
  http::Response res = page(pageDiscover, "/discover");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_NE(res.body.find("Tech talk"), std::string::npos);
  EXPECT_NE(res.body.find("Cpp board"), std::string::npos);
  EXPECT_EQ(res.body.find("Old board"), std::string::npos);
  EXPECT_EQ(res.body.find("Gone cat"), std::string::npos);
  // A category's heading has to come before the boards listed under it.
  EXPECT_LT(res.body.find("Tech talk"), res.body.find("Cpp board"));
}

TEST(AttachFeedInfinite, ModerationKeysAndExtras) {
  // The member moderates board 4 but not the whole site. The set's key alone must turn canMod on,
  // and the keys reach the script as an array of strings.
  Value data = {{"FeedModAll", false}, {"ModBoardSet", {{"4", true}}}};
  attachFeedInfinite(data, "board", "top", 20, {{"showBoard", false}, {"boardId", 4}});
  const Value& settings = data["FeedInfinite"];
  EXPECT_EQ(settings["canMod"], true);
  EXPECT_EQ(settings["feedModAll"], false);
  EXPECT_EQ(settings["modBoards"], Value::array({"4"}));
  EXPECT_EQ(settings["showBoard"], false);
  EXPECT_EQ(settings["boardId"], 4);
  EXPECT_EQ(settings["hasMore"], true);
  EXPECT_TRUE(data.contains("FeedInfiniteJSON"));

  // The text "yes" is not a boolean true and gives no site-wide rights, and an empty set gives no
  // board rights. The modBoards key is then left out, not sent as an empty array.
  Value plain = {{"FeedModAll", "yes"}, {"ModBoardSet", Value::object()}};
  attachFeedInfinite(plain, "home", "hot", 3, Value::object());
  EXPECT_EQ(plain["FeedInfinite"]["canMod"], false);
  EXPECT_FALSE(plain["FeedInfinite"].contains("modBoards"));

  // With null page data the call does nothing: it must not turn the null into an object.
  Value missing;
  attachFeedInfinite(missing, "home", "hot", 3, Value::object());
  EXPECT_TRUE(missing.is_null());
}

}  // namespace
}  // namespace nb::site_test
