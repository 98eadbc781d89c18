// GET /api/v1/feed: scopes, paging, the block filter, the item keys and the refusals.
#include "core/app/app.h"
#include "site/feeds/feeds.h"
#include "tests/src/site/listing/site_fixture.h"

namespace nb::site_test {
namespace {

// Calls the feed handler directly with built requests and reads the JSON it answers, with no
// server in between. Each test first writes its users, posts, boards and tags through the helpers
// of SiteTest, then compares the ids, the paging values or the error fields of the answer. Most
// posts belong to one author created before each test. Expected orders rest on creation times, hot
// values or the order of insertion, so changing those in a test changes what it proves.
class FeedAPITest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    author_ = addUser("alice");
  }
  // Refusals also travel with HTTP status 200, so this check holds for every call and tests look
  // at success and error_code for the outcome. It is an EXPECT because an ASSERT cannot be used in
  // a function that returns a value.
  Value feed(const std::string& query, const std::string& cookie = "",
             const std::string& method = "GET") {
    http::Request req = get("/api/v1/feed", query, cookie);
    req.method = method;
    http::Response res;
    apiFeed(*app_, req, res);
    EXPECT_EQ(res.status, 200);
    return Value::parse(res.body, nullptr, false);
  }
  // Keeps the order of the answer, so comparing the list checks the sorting as well as the
  // selection.
  static std::vector<int64_t> itemIDs(const Value& answer) {
    std::vector<int64_t> out;
    for (const Value& item : answer["data"]["items"]) out.push_back(item["id"].get<int64_t>());
    return out;
  }
  void addPosts(int n, int64_t user) {
    // Each post gets its own creation time, so the newest-first order has no ties that could move
    // a post between pages.
    for (int i = 0; i < n; ++i) addPost({.user = user, .created = 1000 + i});
  }
  int64_t author_ = 0;
};

TEST_F(FeedAPITest, PagesOfTwentyWithOffsets) {
  addPosts(25, author_);
  const Value first = feed("scope=latest");
  ASSERT_TRUE(first["success"]) << first;
  EXPECT_EQ(first["message"], "ok");
  const Value& data = first["data"];
  EXPECT_EQ(data["items"].size(), 20u);
  EXPECT_EQ(data["offset"], 0);
  EXPECT_EQ(data["next_offset"], 20);
  EXPECT_EQ(data["has_more"], true);
  EXPECT_EQ(data["page_size"], 20);
  EXPECT_EQ(data["show_sticky"], false);
  EXPECT_EQ(data["sticky_first"], false);

  // next_offset grows by the rows found and not by the page size: 20 plus 5 gives 25, not 40.
  const Value second = feed("scope=latest&offset=20");
  EXPECT_EQ(second["data"]["items"].size(), 5u);
  EXPECT_EQ(second["data"]["next_offset"], 25);
  EXPECT_EQ(second["data"]["has_more"], false);
}

TEST_F(FeedAPITest, OffsetIsReadLeniently) {
  // The offset is held between 0 and 5000. A number too long for an integer still counts as large
  // and gives 5000, while text gives 0, and "12abc" is not read as 12. The plus sign is written
  // %2B because a bare plus in a query can stand for a space.
  const struct {
    std::string raw;
    int64_t used;
  } cases[] = {{"9000", 5000}, {"99999999999999999999999", 5000},
               {"-5", 0},      {"abc", 0},
               {"12abc", 0},   {"%2B7", 7},
               {"", 0},        {"5000", 5000}};
  for (const auto& c : cases) {
    EXPECT_EQ(feed("scope=latest&offset=" + c.raw)["data"]["offset"], c.used) << c.raw;
  }
}

TEST_F(FeedAPITest, ScopeIsTrimmedAndLowerCasedSortIsNot) {
  // The older post is the hotter one, so sorting by heat and sorting by age give opposite lists
  // and each check below can tell which one was used.
  const int64_t old_hot = addPost({.user = author_, .hot = 9, .created = 100});
  const int64_t new_cold = addPost({.user = author_, .hot = 1, .created = 200});
  EXPECT_EQ(itemIDs(feed("scope=%20LATEST%20")), (std::vector<int64_t>{new_cold, old_hot}));
  // "new" on the popular scope becomes hot; "NEW" is no sort key and also reads as hot.
  EXPECT_EQ(itemIDs(feed("scope=popular&sort=new")), (std::vector<int64_t>{old_hot, new_cold}));
  EXPECT_EQ(itemIDs(feed("scope=popular&sort=NEW")), (std::vector<int64_t>{old_hot, new_cold}));
  // The latest scope stays newest first whatever sort is asked for here; the hotter post would
  // otherwise lead.
  EXPECT_EQ(itemIDs(feed("scope=latest&sort=top")), (std::vector<int64_t>{new_cold, old_hot}));
}

TEST_F(FeedAPITest, BlockedAuthorsAreDroppedAfterPaging) {
  const int64_t bob = addUser("bob");
  const int64_t viewer = addUser("viewer");
  // Bob's three posts have the highest times, 2000 to 1998, so they fall on the first page. The
  // post at time 1 is the 21st row and the only one on the second page.
  for (int i = 0; i < 20; ++i) addPost({.user = i < 3 ? bob : author_, .created = 2000 - i});
  addPost({.user = author_, .created = 1});
  block(viewer, bob);
  const Value answer = feed("scope=latest", signIn(viewer, "viewer"));
  // The page reads 20 rows and then drops Bob's 3, leaving 17 items. The offset still counts the
  // 20 rows read; with 17 the next page would repeat three posts.
  EXPECT_EQ(answer["data"]["items"].size(), 17u);
  EXPECT_EQ(answer["data"]["next_offset"], 20);
  EXPECT_EQ(answer["data"]["has_more"], true);
  EXPECT_EQ(feed("scope=latest&offset=20", signIn(viewer, "viewer"))["data"]["items"].size(), 1u);
}

TEST_F(FeedAPITest, ItemCarriesTheFeedKeys) {
  const int64_t tag = addTag("news");
  const int64_t post = addPost({.user = author_, .body = "![x](/attach/c.png) Hello"});
  insertImage(author_, "/attach/c.png", post);
  tagPost(post, tag);
  // The three counters get different values so that swapped keys would show. The blank in the slug
  // has to be encoded in the url, while the slug key itself keeps it.
  exec("UPDATE nb_posts SET score=4, comment_count=2, view_count=9, slug='hi there' WHERE id=" +
       std::to_string(post));
  // An avatar on another host must not reach the reader, so the item is expected to carry the
  // default picture.
  exec("UPDATE nb_users SET avatar='http://evil.test/a.png' WHERE id=" + std::to_string(author_));
  // Held by value, because the parsed answer it comes from is a temporary that ends with this
  // statement.
  const Value item = feed("scope=latest")["data"]["items"][0];
  const Value expected = {
      {"id", post},
      {"title", "A title"},
      {"slug", "hi there"},
      {"url", "/topic/" + std::to_string(post) + "/hi%20there"},
      {"score", 4},
      {"comment_count", 2},
      {"view_count", 9},
      {"image_count", 0},
      {"excerpt", "x /attach/c.png Hello"},
      {"username", "alice"},
      {"author_name", "dn_alice"},
      {"profile_slug", "ps_alice"},
      {"profile_url", "/profile/ps_alice"},
      {"author_avatar", "/static/img/avatar-default.svg"},
      {"board_id", 1},
      {"board_slug", "lounge"},
      {"board_name", AsString(item["board_name"])},
      {"sticky", 0},
      {"tags", {{{"slug", "news"}, {"name", "Tag news"}}}},
      {"cover_url", "/attach/c.png"},
  };
  // Comparing the whole object also catches a key that was added or lost. The board name in it is
  // taken from the item itself, so that entry proves nothing, and the next line checks that the
  // name is not empty.
  EXPECT_EQ(item, expected);
  EXPECT_FALSE(item["board_name"].get<std::string>().empty());
}

// The set-up's board is named in the reader's language while it keeps the set-up's name (in
// either language); a name the operator gave it is sent as written.
TEST_F(FeedAPITest, TheSetUpsBoardIsNamedInTheReadersLanguage) {
  addPost({.user = author_});
  const struct {
    const char* stored;
    const char* en;
    const char* zh;
  } cases[] = {
      {"大厅", "Lounge", "大厅"},
      {"Lounge", "Lounge", "大厅"},
      {"Harbour", "Harbour", "Harbour"},
  };
  for (const auto& c : cases) {
    // The slug stays the same in every round and only the name changes, so the Harbour round shows
    // that the name decides whether a translation is used.
    exec(std::string("UPDATE nb_boards SET name='") + c.stored + "' WHERE slug='lounge'");
    EXPECT_EQ(feed("scope=latest&lang=en")["data"]["items"][0]["board_name"], c.en) << c.stored;
    EXPECT_EQ(feed("scope=latest&lang=zh-cn")["data"]["items"][0]["board_name"], c.zh)
        << c.stored;
  }
}

TEST_F(FeedAPITest, HomeScopeFollowsSubscriptions) {
  const int64_t other = addBoard("other");
  const int64_t member = addUser("member");
  const int64_t featured = addPost({.user = author_, .featured = 1});
  const int64_t plain = addPost({.user = author_});
  addPost({.user = author_, .sticky = 1, .scope = "global"});
  // Visitors, and members without subscriptions, get neither the featured post nor the pinned one.
  EXPECT_EQ(itemIDs(feed("")), (std::vector<int64_t>{plain}));
  EXPECT_EQ(itemIDs(feed("", signIn(member, "member"))), (std::vector<int64_t>{plain}));

  subscribe(member, other);
  // Subscribed boards without live posts: an empty list, no fall-back.
  EXPECT_TRUE(itemIDs(feed("scope=home", signIn(member, "member"))).empty());
  // With board 1 subscribed the featured post joins the list, while the global pin stays out.
  subscribe(member, 1);
  EXPECT_EQ(itemIDs(feed("scope=home", signIn(member, "member"))),
            (std::vector<int64_t>{plain, featured}));
}

TEST_F(FeedAPITest, BoardScopeLeavesOutActivePins) {
  // The second argument creates the board disabled.
  const int64_t off = addBoard("off", 0);
  addPost({.board = off, .user = author_});
  const int64_t plain = addPost({.user = author_, .created = 5});
  addPost({.user = author_, .sticky = 1, .scope = "board"});
  addPost({.user = author_, .sticky = 1, .scope = "global", .until = clock_ + 60});
  // A pin with an empty scope counts as active and is left out too.
  addPost({.user = author_, .sticky = 1, .scope = ""});
  // This pin ended one second before the test clock, so the post is listed as an ordinary one. Its
  // time of 4 puts it after the plain post at 5.
  const int64_t expired =
      addPost({.user = author_, .created = 4, .sticky = 1, .scope = "board", .until = clock_ - 1});

  const std::vector<int64_t> expected{plain, expired};
  EXPECT_EQ(itemIDs(feed("scope=board&sort=new&board_id=1")), expected);
  EXPECT_EQ(itemIDs(feed("scope=board&sort=new&board=%20lounge%20")), expected);
  // The same disabled board gives an empty list when asked for by id but a refusal when asked for
  // by slug.
  EXPECT_TRUE(itemIDs(feed("scope=board&board_id=" + std::to_string(off))).empty());
  const Value by_disabled_slug = feed("scope=board&board=off");
  EXPECT_EQ(by_disabled_slug["success"], false);
  EXPECT_EQ(by_disabled_slug["error_code"], 400);
}

TEST_F(FeedAPITest, TagScopeListsTaggedPostsPinsIncluded) {
  const int64_t tag = addTag("news");
  addTag("off", 0);
  // Unlike the board scope, the tag scope has no separate place for pins, so the list must keep
  // this one. The untagged post below must not appear.
  const int64_t pinned = addPost({.user = author_, .sticky = 1, .scope = "global"});
  addPost({.user = author_});
  tagPost(pinned, tag);
  EXPECT_EQ(itemIDs(feed("scope=tag&tag=news")), std::vector<int64_t>{pinned});
}

TEST_F(FeedAPITest, RefusalsUseTheEnvelope) {
  const struct {
    std::string method, query;
    int code;
    std::string key;
  } cases[] = {
      {"POST", "scope=latest", 405, "api.t055"},
      {"GET", "scope=board", 400, "api.t171"},
      {"GET", "scope=board&board_id=0&board=nope", 400, "api.t171"},
      {"GET", "scope=tag", 400, "api.t172"},
      {"GET", "scope=tag&tag=missing", 404, "api.s318"},
      {"GET", "scope=tag&tag=off", 404, "api.s318"},
      {"GET", "scope=everything", 400, "api.t173"},
  };
  // The tag exists but is disabled, and it must answer exactly like one that does not exist.
  addTag("off", 0);
  for (const auto& c : cases) {
    const Value answer = feed(c.query, "", c.method);
    EXPECT_EQ(answer["success"], false) << c.query;
    EXPECT_EQ(answer["error_code"], c.code) << c.query;
    EXPECT_EQ(answer["message"], TLang("en", c.key)) << c.query;
    // Guards the check above: if the translation were missing and the key itself came back on both
    // sides, the two would still be equal.
    EXPECT_NE(answer["message"], c.key) << c.query;
  }
  // HEAD is accepted like GET, in contrast to the POST case in the table.
  EXPECT_TRUE(feed("scope=latest", "", "HEAD")["success"]);
}

}  // namespace
}  // namespace nb::site_test
