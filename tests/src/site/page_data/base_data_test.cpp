// baseData against the test database: sessions and the CSRF token, member and moderator
// facts, theme, sticky announcement and compliance keys.
#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/session/csrf_mask.h"
#include "core/session/session_persister.h"
#include "platform/http/fresh_values.h"
#include "platform/tmpl/template.h"
#include "site/caches/public_caches.h"
#include "site/page_data/page_data.h"
#include "tests/src/core/render/render_fixture.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// Pages carry the token masked, never as it stands: the data holds a marker that the answer
// fills with the token masked afresh.
bool carriesToken(const Value& data, const Value& shown, const std::string& token) {
  // Plays the last steps of an answer by hand: the marker's bytes become the body,
  // maskPageCSRFTokens gets the tokens the page data keeps under kPageCSRFTokensKey, and
  // putFreshValues fills the marker.
  http::Response res;
  if (!shown.is_binary()) return false;  // written as it stands (tmpl::answerSlot)
  res.body.assign(shown.get_binary().begin(), shown.get_binary().end());
  // Checked before the filling, since afterwards the marker is gone and a plain token in the page
  // data could no longer be told apart.
  if (res.body.empty() || res.body.find(token) != std::string::npos) return false;
  maskPageCSRFTokens(res, data.value(kPageCSRFTokensKey, Value()));
  http::putFreshValues(res);
  // Two conditions: the result must not be the token itself, yet it must be accepted as matching
  // it. A marker left unfilled fails the second.
  return res.body != token && csrfTokenMatches(res.body, token);
}

// Builds the whole setting baseData reads from: the site's languages, the schema of the install
// script, a config and an App whose sessions are kept in the database. Tests insert rows with exec
// and addMember, open sessions with issue, and read the page data through dataFor.
class BaseDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    render_test::useSiteLanguages();
    installSitePageData();
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    // Both caches outlive a fixture and its database, so entries and announcements of an earlier
    // test would otherwise show up here.
    InvalidatePublicNavCache();
    InvalidateStickyAnnounceCache();
    cfg_->App.Name = "Test Forum";
    app_.Sess.SetPersister(dbSessionPersister());
  }
  void TearDown() override {
    InvalidatePublicNavCache();
    InvalidateStickyAnnounceCache();
  }

  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  // The values are pasted into the statement unescaped, so names given here must not contain a
  // quote. The slug comes from the id, for example "p7", and the status is 1.
  void addMember(int64_t id, const std::string& name, const std::string& display, int64_t gid = 2,
                 const std::string& avatar = "") {
    exec(
        "INSERT INTO nb_users (id, username, display_name, profile_slug, gid, status, avatar) "
        "VALUES (" +
        std::to_string(id) + ", '" + name + "', '" + display + "', 'p" + std::to_string(id) +
        "', " + std::to_string(gid) + ", 1, '" + avatar + "')");
  }
  // The kind is "user" or "admin". The response is thrown away: request() builds the cookies from
  // the ID of the returned session instead.
  SessionPtr issue(std::string_view kind, int64_t user_id, const std::string& name) {
    http::Response res;
    return app_.Sess.Issue(res, nullptr, kind, user_id, name, false);
  }
  static http::Request request(const std::string& path, const SessionPtr& user,
                               const SessionPtr& admin) {
    http::Request req;
    req.path = path;
    req.raw_path = path;
    req.headers.add("Host", "forum.example");
    std::string cookies;
    if (user) cookies += "nb_user_sid=" + user->ID;
    // With both sessions the header reads "nb_user_sid=...; nb_admin_sid=...". The std::string is
    // needed because the separator is a plain character pointer, and two of those cannot be added.
    if (admin) cookies += (cookies.empty() ? "" : "; ") + std::string("nb_admin_sid=") + admin->ID;
    if (!cookies.empty()) req.headers.add("Cookie", cookies);
    return req;
  }
  Value dataFor(const std::string& path, const SessionPtr& user = nullptr,
                const SessionPtr& admin = nullptr) {
    http::Request req = request(path, user, admin);
    return baseData(app_, req);
  }

  testing::TestDatabase db_;
  // Has to be declared before app_, which is built from it. The object is shared, so the name set
  // in SetUp and the sign-on settings changed in the middle of a test reach the app.
  ConfigPtr cfg_ = std::make_shared<Config>();
  App app_{cfg_};
};

// Pins what a page gets when no cookie is sent. Empty values keep their type: tokens and names are
// empty strings, the board list is an empty array and the board set an empty object, while User
// and Strip are null.
TEST_F(BaseDataTest, AVisitorWithoutSessions) {
  Value data = dataFor("/popular");
  EXPECT_EQ(data["LoggedIn"], false);
  EXPECT_EQ(data["IsAdmin"], false);
  EXPECT_EQ(data["CSRF"], "");
  EXPECT_EQ(data["AdminCSRF"], "");
  EXPECT_TRUE(data["User"].is_null());
  EXPECT_EQ(data["UserAvatar"], "/static/img/avatar-default.svg");
  EXPECT_EQ(data["UserDisplayName"], "");
  EXPECT_EQ(data["UnreadNotices"], 0);
  EXPECT_EQ(data["IsMod"], false);
  EXPECT_EQ(data["FeedModBoards"], Value::array());
  EXPECT_EQ(data["ModBoardSet"], Value::object());
  EXPECT_EQ(data["SiteName"], "Test Forum");
  // The host comes from the Host header that request() adds.
  EXPECT_EQ(data["SiteURL"], "http://forum.example");
  EXPECT_EQ(data["Lang"], "en");
  EXPECT_EQ(data["Version"], "2.186.2");
  EXPECT_EQ(data["Year"], 2026);
  EXPECT_TRUE(data["Strip"].is_null());
  EXPECT_EQ(data["UITheme"], "ink_teal");
  EXPECT_EQ(data["ThemeClass"], "theme-ink-teal");
  EXPECT_EQ(data["ThemeColorMeta"], "#0f766e");
  EXPECT_EQ(data["LogoType"], "text");
  EXPECT_EQ(data["LogoText"], "Nimbora");  // no logo text stored: the stock mark
  EXPECT_EQ(data["FaviconHref"], "/favicon.ico");
  EXPECT_EQ(data["FooterShowDevVersion"], true);
  EXPECT_EQ(data["ShowComplianceFooter"], false);
  EXPECT_TRUE(data.contains("LangSwitcherShow"));
  ASSERT_EQ(data["NavItems"].size(), 5u);
  // The second entry is the active one because the page asked for is "/popular".
  EXPECT_EQ(data["NavItems"][1]["active"], true);
}

TEST_F(BaseDataTest, AMemberSeesTheirNameAvatarAndUnreadNotices) {
  addMember(7, "alice", "  Alice A.  ", 2, "/attach/alice.png");
  // Two of the four notices count: the third is already read and the fourth belongs to another
  // member.
  exec("INSERT INTO nb_notices (user_id, is_read) VALUES (7, 0), (7, 0), (7, 1), (8, 0)");
  SessionPtr user = issue("user", 7, "alice");
  Value data = dataFor("/", user);
  EXPECT_EQ(data["LoggedIn"], true);
  EXPECT_TRUE(carriesToken(data, data["CSRF"], user->CSRF));
  EXPECT_EQ(data["UserDisplayName"], "Alice A.");
  EXPECT_EQ(data["UserAvatar"], "/attach/alice.png");
  EXPECT_EQ(data["UnreadNotices"], 2);
  EXPECT_EQ(data["ShowAdminLink"], false);
  EXPECT_EQ(data["User"]["Username"], "alice");
  EXPECT_EQ(data["User"]["UserID"], 7);
  EXPECT_FALSE(data["User"].contains("ID"));  // the cookie value stays out of pages
}

TEST_F(BaseDataTest, BlankDisplayNameShowsTheUserNameAndAVanishedRowTheSessionName) {
  addMember(7, "bob", "");
  // The session carries another name than the row, so "bob" can only have come from the row.
  EXPECT_EQ(dataFor("/", issue("user", 7, "session-bob"))["UserDisplayName"], "bob");
  // No member 99 was added. The session alone still counts as logged in, with its own name, the
  // stock avatar and no notices.
  Value ghost = dataFor("/", issue("user", 99, "ghost"));
  EXPECT_EQ(ghost["LoggedIn"], true);
  EXPECT_EQ(ghost["UserDisplayName"], "ghost");
  EXPECT_EQ(ghost["UserAvatar"], "/static/img/avatar-default.svg");
  EXPECT_EQ(ghost["UnreadNotices"], 0);
}

TEST_F(BaseDataTest, TheCSRFTokenFollowsTheSessionsAndThePath) {
  SessionPtr admin = issue("admin", 1, "admin");
  // With just an admin session its token serves under both keys, on site pages and console pages
  // alike, while LoggedIn stays false because that speaks of member sessions.
  for (const char* path : {"/", "/admin/posts"}) {
    Value only_admin = dataFor(path, nullptr, admin);
    EXPECT_TRUE(carriesToken(only_admin, only_admin["CSRF"], admin->CSRF)) << path;
    EXPECT_TRUE(carriesToken(only_admin, only_admin["AdminCSRF"], admin->CSRF)) << path;
    EXPECT_EQ(only_admin["IsAdmin"], true);
    EXPECT_EQ(only_admin["LoggedIn"], false);
  }
  addMember(7, "alice", "Alice");
  SessionPtr user = issue("user", 7, "alice");
  // If the two tokens were equal, the checks below could not tell which session a value came from.
  ASSERT_NE(user->CSRF, admin->CSRF);
  Value both = dataFor("/", user, admin);
  EXPECT_TRUE(carriesToken(both, both["CSRF"], user->CSRF));
  EXPECT_TRUE(carriesToken(both, both["User"]["CSRF"], user->CSRF));
  EXPECT_TRUE(carriesToken(both, both["AdminCSRF"], admin->CSRF));
  // With both sessions the path decides what CSRF holds: the member's token on "/", the
  // administrator's under "/admin". The comparison is by plain prefix, so "/administrator" falls
  // on the administrator's side too. AdminCSRF does not depend on it.
  Value look_alike = dataFor("/administrator", user, admin);
  EXPECT_TRUE(carriesToken(look_alike, look_alike["CSRF"], admin->CSRF));
  Value console = dataFor("/admin/posts", user, admin);
  EXPECT_TRUE(carriesToken(console, console["CSRF"], admin->CSRF));
  EXPECT_TRUE(carriesToken(console, console["AdminCSRF"], admin->CSRF));
}

TEST_F(BaseDataTest, AModeratorSeesTheirBoardsAndTheirOpenReports) {
  exec(
      "INSERT INTO nb_boards (id, slug, name, status) VALUES "
      "(2, 'b2', 'Zeta', 1), (3, 'b3', 'Alpha', 1), (4, 'b4', 'Gone', 0), (5, 'b5', 'Other', 1)");
  addMember(7, "mod", "Mod");
  exec("INSERT INTO nb_board_mods (board_id, user_id) VALUES (2, 7), (3, 7), (4, 7), (5, 8)");
  exec(
      "INSERT INTO nb_posts (id, board_id, user_id, title, body) VALUES "
      "(20, 2, 9, 't', 'b'), (30, 3, 9, 't', 'b'), (50, 5, 9, 't', 'b')");
  exec(
      "INSERT INTO nb_comments (id, post_id, user_id, body) VALUES (300, 30, 9, 'c'), "
      "(500, 50, 9, 'c')");
  // Two of these six count for member 7: post 20 on board 2, and comment 300, which reaches board
  // 3 through post 30. Left out are the report with status 1, the two on board 5 and the one about
  // a user, whose target 2 is also the id of a moderated board and must not be taken for it.
  exec(
      "INSERT INTO nb_reports (reporter_id, target_type, target_id, status) VALUES "
      "(9, 'post', 20, 0), (9, 'comment', 300, 0), (9, 'post', 30, 1), (9, 'post', 50, 0), "
      "(9, 'comment', 500, 0), (9, 'user', 2, 0)");
  Value data = dataFor("/", issue("user", 7, "mod"));
  EXPECT_EQ(data["IsMod"], true);
  EXPECT_EQ(data["FeedMod"], true);
  EXPECT_EQ(data["FeedModAll"], false);
  EXPECT_EQ(data["ModPendingReports"], 2);
  // Board 4 has status 0: it stays in the set of assigned boards but is missing from the list
  // below. That list goes by name, so Alpha (3) stands before Zeta (2).
  EXPECT_EQ(data["ModBoardSet"], (Value{{"2", true}, {"3", true}, {"4", true}}));
  EXPECT_EQ(data["FeedModBoards"],
            (Value{{{"id", 3}, {"name", "Alpha"}}, {{"id", 2}, {"name", "Zeta"}}}));
}

TEST_F(BaseDataTest, TheCommunityAdministratorModeratesEveryLiveBoard) {
  exec(
      "INSERT INTO nb_boards (id, slug, name, status) VALUES (2, 'b2', 'Beta', 1), "
      "(3, 'b3', 'Hidden', 0)");
  addMember(1, "Admin", "Boss", 1);
  // An ordinary member session is enough; no admin session is passed, and the link to the console
  // still shows.
  Value data = dataFor("/", issue("user", 1, "Admin"));
  EXPECT_EQ(data["ShowAdminLink"], true);
  // IsMod is about boards assigned to the member, and there are none here. The wider right shows
  // in FeedModAll.
  EXPECT_EQ(data["IsMod"], false);
  EXPECT_EQ(data["FeedModAll"], true);
  ASSERT_EQ(data["FeedModBoards"].size(), 2u) << data["FeedModBoards"].dump();
  EXPECT_EQ(data["FeedModBoards"][0]["name"], "Beta");
  EXPECT_EQ(data["ModPendingReports"], 0);
}

TEST_F(BaseDataTest, ThemeSettings) {
  // No theme goes by this name, so the page falls back to the default one instead of failing.
  ASSERT_FALSE(UpsertSetting("ui_theme", "Klein"));
  EXPECT_EQ(dataFor("/")["UITheme"], "ink_teal");
  ASSERT_FALSE(UpsertSetting("ui_theme", "night_teal"));
  Value data = dataFor("/");
  EXPECT_EQ(data["UITheme"], "night_teal");
  EXPECT_EQ(data["ThemeClass"], "theme-night-teal theme-dark");
  EXPECT_EQ(data["ThemeColorMeta"], "#16161a");
  EXPECT_EQ(data["ThemeColors"],
            (Value{{"Ink", "#f2f2f2"}, {"Accent", "#00c9b8"}, {"Bg", "#16161a"}}));
  // rfind with position 0 can only match at the start, so this asks whether the style begins with
  // the ink colour.
  EXPECT_EQ(tmpl::toPlain(data["ThemeStyle"]).get<std::string>().rfind("--ink:#f2f2f2;", 0), 0u);
}

TEST_F(BaseDataTest, TheRegisterLinkFollowsTheSwitchAndSingleSignOn) {
  ASSERT_FALSE(UpsertSetting("register_open", "0"));
  EXPECT_EQ(dataFor("/")["ShowRegisterLink"], false);
  ASSERT_FALSE(UpsertSetting("register_open", "1"));
  EXPECT_EQ(dataFor("/")["ShowRegisterLink"], true);
  // Ready single sign-on turns local registration off unless the config keeps it on.
  OAuth2Config sso;
  // Single sign-on counts as ready with these fields filled in; the values themselves are never
  // contacted here.
  sso.Enabled = true;
  sso.ClientID = sso.ClientSecret = "x";
  sso.AuthorizeURL = sso.TokenURL = sso.UserinfoURL = sso.RedirectURI = "https://id.example/";
  cfg_->OAuth2 = sso;
  // The register_open setting is still "1", so the change comes from single sign-on alone.
  EXPECT_EQ(dataFor("/")["ShowRegisterLink"], false);
  cfg_->OAuth2->EnableLocalRegister = true;
  EXPECT_EQ(dataFor("/")["ShowRegisterLink"], true);
}

TEST_F(BaseDataTest, StickyAnnouncementComplianceAndCustomHTML) {
  // Rows 1 and 2 qualify and the later id wins. Row 3 has status 0 and row 4 is not sticky.
  exec(
      "INSERT INTO nb_announcements (id, title, status, sticky) VALUES "
      "(1, 'Old', 1, 1), (2, 'Newest', 1, 1), (3, 'Hidden', 0, 1), (4, 'Plain', 1, 0)");
  // Blanks around the stored value are ignored, so this counts as switched on.
  ASSERT_FALSE(UpsertSetting("compliance_enabled", " 1 "));
  // A title of blanks counts as not set, and the stock text is shown in its place.
  ASSERT_FALSE(UpsertSetting("compliance_cookie_title", "   "));
  ASSERT_FALSE(UpsertSetting("custom_meta_html", " <meta name=\"x\" content=\"y\"> <!-- c --> "));
  ASSERT_FALSE(UpsertSetting("custom_footer_html", "<a href=\"/x\" onclick=\"go()\">x</a>"));
  Value data = dataFor("/");
  EXPECT_EQ(data["Strip"], (Value{{"id", 2}, {"title", "Newest"}}));
  EXPECT_EQ(data["ShowComplianceFooter"], true);
  EXPECT_EQ(data["ShowCookieConsent"], true);
  EXPECT_EQ(data["CookieConsentTitle"], "Cookies & privacy");
  EXPECT_EQ(data["ComplianceGDPRLink"], "Data rights & GDPR");
  // Stored markup is checked again on every page: what passes goes in normalised, the rest
  // is left out without a word.
  EXPECT_EQ(tmpl::toPlain(data["CustomHeadHTML"]), "<meta name=\"x\" content=\"y\">\n<!-- c -->");
  // The onclick attribute costs the whole fragment, not just the attribute: the link is not shown
  // either.
  EXPECT_EQ(tmpl::toPlain(data["CustomFooterHTML"]), "");
}

}  // namespace
}  // namespace nb
