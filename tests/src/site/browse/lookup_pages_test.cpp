// Search page and API, announcements, profiles and site pages.
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/db/settings.h"
#include "platform/mysql/connection.h"
#include "site/browse/search_query.h"
#include "tests/src/site/browse/browse_fixture.h"

namespace nb::browse_test {
namespace {

// Adds what the search tests need beyond page requests: a direct call of the search API without a
// session, and a builder for long texts.
class LookupPages : public BrowseTest {
 protected:
  http::Response api(const std::string& query, const std::string& method = "GET") {
    http::Request req = request(method, "/api/v1/search", query, "");
    http::Response res;
    apiSearch(*app_, req, res);
    return res;
  }
  // Counts pieces, not bytes, so a multi-byte character repeated n times gives a text of n
  // characters.
  static std::string repeat(const std::string& piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  }
};

TEST_F(LookupPages, SearchFindsPostsAndMembers) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  const int64_t ann = addUser("ann", "Rosalind");
  addPost(ann, board, "Pruning roses", "cut in spring");
  // Neither the title nor the body contains the searched word, so this post must stay out of the
  // results.
  addPost(ann, board, "Tulips", "nothing about the flower above");
  // The query decodes to the word with a space on each side. The search box below must show it
  // trimmed.
  http::Response res = get(pageSearch, "/search", "q=%20rose%20");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "Pruning roses"));
  EXPECT_FALSE(has(res, "Tulips"));
  EXPECT_TRUE(has(res, "Rosalind"));
  EXPECT_TRUE(has(res, "<meta name=\"robots\" content=\"noindex\">"));
  EXPECT_TRUE(has(res, "value=\"rose\""));
}

// A page without its own description and keywords shows the site's, in the reader's language
// while they are the set-up's texts.
TEST_F(LookupPages, PagesWithoutTheirOwnShowTheSiteDescriptionInTheReadersLanguage) {
  // The first pair is the set-up's own text and comes back translated. The second was written by
  // the site's owner and must come back unchanged for the same reader.
  const struct {
    std::string description, keywords, zh_description, zh_keywords;
  } cases[] = {
      {"A content-driven interest feed community", "community,interest,posts,discussion",
       "内容驱动的兴趣信息流社区", "社区,兴趣,帖子,讨论"},
      {"Roses and how to grow them", "roses,gardens", "Roses and how to grow them",
       "roses,gardens"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(UpsertSetting("description", c.description));
    ASSERT_FALSE(UpsertSetting("keywords", c.keywords));
    http::Response res = get(pageSearch, "/search", "q=rose&lang=zh-cn");
    EXPECT_TRUE(has(res, "<meta name=\"description\" content=\"" + c.zh_description + "\">"))
        << c.description;
    EXPECT_TRUE(has(res, "<meta name=\"keywords\" content=\"" + c.zh_keywords + "\">"))
        << c.keywords;
  }
}

TEST_F(LookupPages, SearchLengthIsCountedInCharacters) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  // The character takes three bytes in UTF-8, so 80 of them are 240 bytes. A limit counted in
  // bytes would refuse this query; counted in characters, 80 passes and 81 does not.
  const std::string eighty = repeat("玫", 80);
  addPost(addUser("ann"), board, eighty);
  http::Response ok = get(pageSearch, "/search", "q=" + http::percentEncode(eighty));
  EXPECT_TRUE(has(ok, "<h2>Posts <span class=\"muted\">1</span>"));
  http::Response too_long = get(pageSearch, "/search", "q=" + http::percentEncode(eighty + "玫"));
  EXPECT_TRUE(has(too_long, TLang("en", "seo.search_too_long")));
  // The results heading must be missing altogether; a heading with a count of 0 would mean that
  // the search had run.
  EXPECT_FALSE(has(too_long, "<h2>Posts"));
  Value body = Value::parse(api("q=" + http::percentEncode(eighty + "玫")).body);
  EXPECT_EQ(body["error_code"], 400);
}

TEST_F(LookupPages, SearchRateLimitPerAddress) {
  // The fixture's clock stands still, so all 30 searches fall into one rate window and the next
  // one is over the limit.
  for (int i = 0; i < 30; ++i) {
    ASSERT_FALSE(has(get(pageSearch, "/search", "q=x"), TLang("en", "seo.search_rate")));
  }
  EXPECT_TRUE(has(get(pageSearch, "/search", "q=x"), TLang("en", "seo.search_rate")));
  // This is the first API call of the test, yet it is refused: page and API draw on one allowance
  // per address.
  Value body = Value::parse(api("q=x").body);
  EXPECT_EQ(body["error_code"], 429);
  // An empty query is not counted and answers two empty lists.
  Value data = apiData(api("q=%20"));
  EXPECT_EQ(data["results"], Value::array());
  EXPECT_EQ(data["users"], Value::array());
  EXPECT_EQ(data["q"], "");
}

// Searches share a bounded part of the database. Two searches held up by a table lock take
// every turn: a third is turned away at once (page and API), and the two stop at their time
// limit with the search's own answer; none of it counts as a database outage.
TEST_F(LookupPages, SearchesTakeTurnsAndStopAtTheirTimeLimit) {
  addPost(addUser("ann"), addBoard("roses", addCategory("gardens")), "Pruning roses");
  // A table lock belongs to the connection that took it, so it needs a session of its own, kept
  // until the unlock below.
  auto locker = db_.OwnSession();
  ASSERT_TRUE(locker);
  ASSERT_FALSE(locker->exec("LOCK TABLES nb_posts WRITE"));

  struct Answer {
    http::Response res;
    bool outage = false;
  };
  auto search = [this](std::string query) {
    // The scope covers one request on its own thread. It has to open before the page runs, and the
    // outage flag is read while it is still open, so each search reports only on itself.
    DatabaseOutageScope request;
    Answer answer{get(pageSearch, "/search", query), false};
    answer.outage = requestDatabaseUnavailable();
    return answer;
  };
  std::vector<std::future<Answer>> held;
  for (int i = 0; i < detail::kSearchScansAtOnce; ++i) {
    // The async policy forces a thread for each search. A deferred one would not start before
    // get(), and the wait below would never see it.
    held.push_back(std::async(std::launch::async, search, "q=rose"));
  }
  auto waiting = [this] {
    // Counts the statements with a LIKE that are stuck behind the table lock. This query contains
    // the word itself, but it is running and not waiting for a table, so it does not count itself.
    Result<Rows> rows = db_.Query(
        "SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST "
        "WHERE STATE LIKE 'Waiting for table%' AND INFO LIKE '%LIKE%'");
    return rows && !rows->empty() ? AsInt64((*rows)[0]["n"]) : 0;
  };
  // Polls for about two seconds at most, 200 times 10 ms. The next search may start only when
  // every turn is taken, otherwise it could get one and hang on the lock instead of being turned
  // away.
  for (int tries = 0; tries < 200 && waiting() < detail::kSearchScansAtOnce; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(waiting(), detail::kSearchScansAtOnce);

  Answer turned_away = search("q=rose");
  EXPECT_TRUE(has(turned_away.res, TLang("en", "seo.search_busy")));
  EXPECT_FALSE(turned_away.outage);
  Value body = Value::parse(api("q=rose").body);
  // The rate limit answers with the same code 429, so the message is what shows that the search
  // was turned away for want of a turn.
  EXPECT_EQ(body["error_code"], 429);
  EXPECT_EQ(body["message"], TLang("en", "seo.search_busy"));

  for (std::future<Answer>& running : held) {
    // The lock is still held here, so a held search can end only through its time limit. get()
    // blocks until then.
    Answer answer = running.get();
    EXPECT_EQ(answer.res.status, 200);
    EXPECT_TRUE(has(answer.res, TLang("en", "seo.search_too_slow"))) << answer.res.body;
    EXPECT_FALSE(has(answer.res, "Pruning roses"));
    EXPECT_FALSE(answer.outage);
  }
  // Unlock only after both answers are in, or the searches could finish normally. The last search
  // then shows that the turns were given back and that the post can be found.
  ASSERT_FALSE(locker->exec("UNLOCK TABLES"));
  EXPECT_TRUE(has(get(pageSearch, "/search", "q=rose"), "Pruning roses"));
}

TEST_F(LookupPages, SearchAPILimits) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  const int64_t ann = addUser("ann");
  // More posts than the largest accepted limit, so that each size below is set by the limit and
  // not by a lack of matches.
  for (int i = 0; i < 55; ++i) addPost(ann, board, "match " + std::to_string(i));
  struct Case {
    std::string limit;
    size_t expected;
  } cases[] = {{"", 20}, {"0", 20},  {"51", 20},  {"abc", 20},
               {"5", 5}, {"50", 50}, {"%2B7", 7}, {"+7", 20}};
  // Limits from 1 to 50 are taken as given; 0, 51, an empty value and letters fall back to 20. In
  // a query string %2B is a plus sign, so %2B7 arrives as +7 and means 7, while a bare + arrives
  // as a space and " 7" falls back to 20.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    // The capture advances clock_ once, when the lambda is made, and the lambda then returns that
    // fixed value. Time jumps by 120 between cases but stands still within a request.
    setClockForTesting([this, n = clock_ += 120] { return n; });  // a fresh rate window
    Value data = apiData(api("q=match&limit=" + c.limit));
    EXPECT_EQ(data["results"].size(), c.expected);
  }
  Value body = Value::parse(api("q=match", "POST").body);
  EXPECT_EQ(body["error_code"], 405);
}

TEST_F(LookupPages, SearchAPIItems) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  // An empty string is not a null pointer, so addUser stores an empty display name instead of its
  // default one. The answers must then fall back to the user name.
  const int64_t plain = addUser("plainname", "");
  // With no display name, the profile slug is what lets the search for "findme" reach this member.
  exec("UPDATE nb_users SET profile_slug='findme' WHERE id=" + std::to_string(plain));
  addPost(plain, board, "findme post", "body <b>bold</b>");
  Value data = apiData(api("q=findme"));
  ASSERT_EQ(data["results"].size(), 1u);
  const Value& post = data["results"][0];
  EXPECT_EQ(post["type"], "post");
  EXPECT_EQ(post["author_name"], "plainname");
  EXPECT_EQ(post["board_slug"], "roses");
  EXPECT_EQ(post["url"], "/topic/" + std::to_string(post["id"].get<int64_t>()) + "/a-slug");
  ASSERT_EQ(data["users"].size(), 1u);
  const Value& user = data["users"][0];
  EXPECT_EQ(user["type"], "user");
  EXPECT_EQ(user["display_name"], "plainname");
  EXPECT_EQ(user["title"], "plainname");
  EXPECT_EQ(user["url"], "/profile/findme");
  // The user name itself is not searched.
  EXPECT_EQ(apiData(api("q=plainname"))["users"].size(), 0u);
}

// Members come by karma, then newest first; disabled members never; at most 8 over the API.
TEST_F(LookupPages, MemberSearchOrderAndLimit) {
  // Sorted by karma this gives 9 (members 5 and 1), 7 (4), 5 (8, 2 and 0), 3 (7), 2 (9) and 0 (6).
  // Within equal karma the later member comes first. Member 6 would be ninth and is cut by the
  // limit of 8.
  const int karmas[] = {5, 9, 5, 1, 7, 9, 0, 3, 5, 2};
  std::vector<int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(addUser("gardener" + std::to_string(i)));
    exec("UPDATE nb_users SET karma=" + std::to_string(karmas[i]) +
         " WHERE id=" + std::to_string(ids.back()));
  }
  // With karma 100 this member would lead the list, so its absence can only come from the disabled
  // status.
  exec("UPDATE nb_users SET karma=100, status=0 WHERE id=" + std::to_string(ids[3]));
  Value users = apiData(api("q=gardener"))["users"];
  std::vector<int64_t> got;
  for (const Value& user : users) got.push_back(user["id"].get<int64_t>());
  EXPECT_EQ(got, (std::vector<int64_t>{ids[5], ids[1], ids[4], ids[8], ids[2], ids[0], ids[7],
                                       ids[9]}));
}

TEST_F(LookupPages, AnnouncementsListPinnedFirstAndDetailByExactID) {
  // The pinned entry has the lower id, so an order by id alone, newest first, would put it second
  // and fail the test.
  insert("INSERT INTO nb_announcements (id, title, body, status, sticky) VALUES (?,?,?,?,?)",
         {5, "Old pinned", "pinned body", 1, 1});
  insert("INSERT INTO nb_announcements (id, title, body, status, sticky) VALUES (?,?,?,?,?)",
         {7, "Newer", "**news** body", 1, 0});
  insert("INSERT INTO nb_announcements (id, title, body, status, sticky) VALUES (?,?,?,?,?)",
         {8, "Hidden one", "x", 0, 0});
  http::Response list = get(pageAnnouncements, "/announcements");
  ASSERT_EQ(list.status, 200) << list.body;
  const size_t pinned = list.body.find("Old pinned");
  const size_t newer = list.body.find("Newer");
  ASSERT_NE(pinned, std::string::npos);
  ASSERT_NE(newer, std::string::npos);
  EXPECT_LT(pinned, newer);
  EXPECT_FALSE(has(list, "Hidden one"));

  http::Response detail = get(pageAnnounceDetail, "/announcements/7");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_TRUE(has(detail, "<strong>news</strong>"));
  EXPECT_TRUE(has(detail, "http://forum.example/announcements/7"));
  // The address must match exactly: a trailing slash, a hidden entry, a word in place of the id
  // and an unknown id all get the plain 404.
  for (const std::string path :
       {"/announcements/7/", "/announcements/8", "/announcements/x", "/announcements/99"}) {
    SCOPED_TRACE(path);
    expectPlainNotFound(get(pageAnnounceDetail, path));
  }
}

TEST_F(LookupPages, ProfileShowsPostsAndFindsSlugInAnyCase) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  const int64_t alice = addUser("alice", "Alice A");
  exec("UPDATE nb_users SET profile_slug='alice' WHERE id=" + std::to_string(alice));
  addPost(alice, board, "Alice-post");
  // The request has a capital letter and a trailing slash, yet the page is found. The links
  // checked below carry the stored lower-case slug, so each spelling points to one address.
  http::Response res = get(pageProfile, "/profile/Alice/");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "Alice A"));
  EXPECT_TRUE(has(res, "Alice-post"));
  EXPECT_FALSE(has(res, "content=\"noindex\""));
  EXPECT_TRUE(has(res, "<meta property=\"og:type\" content=\"profile\">"));
  EXPECT_TRUE(has(res, "href=\"http://forum.example/profile/alice\""));
  // Each post card links its author to the member's own profile, never to a bare "/profile/".
  EXPECT_TRUE(has(res, "class=\"feed-post-author\" href=\"/profile/alice\""));
  EXPECT_FALSE(has(res, "href=\"/profile/\""));
}

TEST_F(LookupPages, ProfileVisibilityRules) {
  const int64_t board = addBoard("roses", addCategory("gardens"));
  // The last argument makes the profile private. The page still answers 200, but with a notice in
  // place of the posts, and it asks not to be indexed.
  const int64_t hidden = addUser("hidden", nullptr, 1, 0);
  addPost(hidden, board, "Hidden-post");
  http::Response res = get(pageProfile, "/profile/ps_hidden");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_FALSE(has(res, "Hidden-post"));
  EXPECT_TRUE(has(res, TLang("en", "browse.profile_hidden")));
  EXPECT_TRUE(has(res, "content=\"noindex\""));

  // A public member with no posts is kept out of search engines too, unlike the profile with a
  // post in the test above.
  addUser("quiet");
  EXPECT_TRUE(has(get(pageProfile, "/profile/ps_quiet"), "content=\"noindex\""));
  // Status 2 keeps the profile page reachable. Status 0 removes it, with the same answer as an
  // empty or unknown name.
  addUser("banned", nullptr, 2);
  EXPECT_EQ(get(pageProfile, "/profile/ps_banned").status, 200);
  addUser("gone", nullptr, 0);
  for (const std::string path : {"/profile/ps_gone", "/profile/", "/profile/nobody"}) {
    SCOPED_TRACE(path);
    expectPlainNotFound(get(pageProfile, path));
  }
}

TEST_F(LookupPages, ProfileViewerRelation) {
  const int64_t viewer = addUser("viewer");
  const int64_t target = addUser("target");
  // The block runs from viewer to target. One session then looks at both profiles, and each must
  // show its own notice without the other's.
  insert("INSERT INTO nb_blocks (user_id, blocked_user_id) VALUES (?, ?)", {viewer, target});
  const std::string cookie = signIn(viewer, "viewer");
  http::Response other = get(pageProfile, "/profile/ps_target", "", cookie);
  EXPECT_TRUE(has(other, TLang("en", "browse.profile_blocked")));
  EXPECT_FALSE(has(other, TLang("en", "browse.profile_self")));
  http::Response self = get(pageProfile, "/profile/ps_viewer", "", cookie);
  EXPECT_TRUE(has(self, TLang("en", "browse.profile_self")));
  EXPECT_FALSE(has(self, TLang("en", "browse.profile_blocked")));
}

// pageLegal takes the page's name as an extra argument, so it does not fit the get() helper. These
// tests build the request themselves and call it through here.
void callLegal(App& app, http::Request& req, http::Response& res, std::string_view stem) {
  pageLegal(app, req, res, stem);
}

TEST_F(LookupPages, SitePageFromTheStore) {
  exec(
      "UPDATE nb_pages SET title='About this forum', body='We **like** gardens.' "
      "WHERE slug='about'");
  http::Request req = request("GET", "/about", "", "");
  http::Response res;
  callLegal(*app_, req, res, "about");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(has(res, "About this forum"));
  EXPECT_TRUE(has(res, "<strong>like</strong>"));
  EXPECT_TRUE(has(res, "href=\"http://forum.example/about\""));

  http::Response unknown;
  // The request still says /about; the name passed in decides which page is looked up, so this is
  // a 404.
  callLegal(*app_, req, unknown, "nosuchpage");
  expectPlainNotFound(unknown);
}

TEST_F(LookupPages, PrivacyPageCarriesComplianceSections) {
  // The stored body already holds a section with the id ccpa. It must be dropped when the page is
  // built, even while compliance is off and nothing takes its place.
  exec(
      "UPDATE nb_pages SET body='<p>Our policy.</p><section id=\"ccpa\">stale</section>' "
      "WHERE slug='privacy'");
  http::Request req = request("GET", "/privacy", "", "");
  http::Response off;
  callLegal(*app_, req, off, "privacy");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_TRUE(has(off, "Our policy."));
  EXPECT_FALSE(has(off, "stale"));
  EXPECT_FALSE(has(off, "data-rights"));

  // The sections come from this setting and not from the stored body, so the same request now
  // yields them without a change to the page.
  ASSERT_FALSE(UpsertSetting("compliance_enabled", "1"));
  http::Response on;
  callLegal(*app_, req, on, "privacy");
  // Where the footer's links go.
  EXPECT_TRUE(has(on, "id=\"user-content-data-rights\""));
  EXPECT_TRUE(has(on, "id=\"user-content-ccpa\""));
}

}  // namespace
}  // namespace nb::browse_test
