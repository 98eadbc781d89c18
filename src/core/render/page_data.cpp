// baseData: the keys every page starts from. The keys of the public site's own features
// (navigation, theme, logo, compliance notices and the like) are added by the site layer
// through the hook it installs at start-up.
#include <atomic>
#include <optional>

#include "core/config/config.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/guards/admin_identity.h"
#include "core/i18n/i18n.h"
#include "core/i18n/seeded_text.h"
#include "core/moderation/board_moderators.h"
#include "core/render/page_clock.h"
#include "core/render/render.h"
#include "core/session/csrf_mask.h"
#include "core/web/assets.h"
#include "core/web/clock.h"
#include "core/web/product.h"
#include "core/web/text.h"

namespace nb {
namespace {

// Null until setSitePageData stores a function. Constant initialisation puts the null in place
// before any start-up code runs, so an early store cannot be overwritten, and the atomic lets
// requests read it from other threads.
constinit std::atomic<SitePageData> g_site_page_data{nullptr};

// What the page header shows about the signed-in member.
struct MemberFacts {
  std::string csrf;
  std::string display_name;
  // Stays in place when there is no database or no member row; otherwise applyMemberRow replaces
  // it.
  std::string avatar = std::string(kDefaultAvatarURL);
  int64_t unread_notices = 0;
  bool show_admin_link = false;
  BoardIDList boards;
  int64_t pending_reports = 0;
};

// A failed read and a missing member both come back as nullopt, so the caller keeps its session
// values in either case. The unread count is a subquery, which saves a second round trip.
std::optional<Row> readMemberRow(Database& db, int64_t user_id) {
  Result<std::optional<Row>> row = db.GetRowPrepared(
      "SELECT u.username, u.display_name, u.avatar, u.gid, u.status, "
      "(SELECT COUNT(*) FROM nb_notices n WHERE n.user_id = u.id AND n.is_read = 0) AS unread "
      "FROM nb_users u WHERE u.id = ?",
      {user_id});
  return row ? std::move(*row) : std::nullopt;
}

// Overwrites what loadMemberFacts took from the session. A display name that trims to nothing
// falls back to the username, and if that is empty too the session's name stays: display_name "  "
// with username "ann" shows "ann".
void applyMemberRow(App& app, const Row& row, MemberFacts& facts) {
  facts.unread_notices = AsInt64(Col(row, "unread"));
  std::string name = trim(AsString(Col(row, "display_name")));
  if (name.empty()) name = AsString(Col(row, "username"));
  if (!name.empty()) facts.display_name = name;
  facts.avatar = UserAvatarURL(AsString(Col(row, "avatar")));
  facts.show_admin_link = communityUserIsAdmin(app, row);
}

// Session values go in first and database values on top, so a header can still be drawn when the
// database is absent. Without a member session everything keeps its default, and the empty csrf is
// what lets putSessionKeys choose the administrator's token.
MemberFacts loadMemberFacts(App& app, const Session* user) {
  MemberFacts facts;
  if (!user) return facts;
  facts.csrf = user->CSRF;
  facts.display_name = user->Username;
  std::shared_ptr<Database> db = DB();
  if (!db) return facts;
  if (std::optional<Row> row = readMemberRow(*db, user->UserID)) applyMemberRow(app, *row, facts);
  facts.boards = modBoardIDs(user->UserID);
  // Members who moderate nothing skip the report count, which spares a query on their pages.
  if (!facts.boards.empty()) {
    facts.pending_reports =
        modPendingReportCountWithBoards(facts.boards.args, facts.boards.placeholders);
  }
  return facts;
}

// The session as templates see it; its id (the cookie value) stays out of pages.
Value sessionPageValue(const SessionPtr& session, CSRFTokenOf whose) {
  // A missing session becomes null, not an object with blank fields.
  if (!session) return nullptr;
  return {{"Kind", session->Kind},
          {"UserID", session->UserID},
          {"Username", session->Username},
          {"CSRF", csrfTokenMarker(whose, session->CSRF)},
          {"ExpiresAt", session->ExpiresAt},
          {"LastSeen", session->LastSeen}};
}

// Turns the id list into an object for lookup by key: boards 3 and 7 give {"3": true, "7": true}.
// Object keys must be text, so feedModBoards has to convert its ids in the same way before asking.
Value moderatedBoardSet(const BoardIDList& boards) {
  Value set = Value::object();
  for (const Value& id : boards.args) set[std::to_string(AsInt64(id))] = true;
  return set;
}

// Lists the boards with status 1 as id and name pairs, all of them or only those in board_set.
// Sorting by id after name keeps boards of the same name in a steady order. A missing database or
// failed read gives an empty array.
Value feedModBoards(bool all_boards, const Value& board_set) {
  Value list = Value::array();
  std::shared_ptr<Database> db = DB();
  if (!db) return list;
  Result<Rows> rows =
      db->GetAllPrepared("SELECT id, name FROM nb_boards WHERE status = 1 ORDER BY name, id");
  if (!rows) return list;
  for (const Row& row : *rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    if (!all_boards && !board_set.contains(std::to_string(id))) continue;
    list.push_back({{"id", id}, {"name", AsString(Col(row, "name"))}});
  }
  return list;
}

// Whether the header offers "Register": the switch is on and single sign-on has not turned
// local registration off.
bool registrationOpen(const App& app) {
  // Only the exact text "1" opens registration; any other value hides the link.
  if (GetSetting("register_open", "") != "1") return false;
  if (!app.Cfg) return true;
  const auto sso = config::OAuth2Ready(*app.Cfg);
  return !(sso && config::DisableLocalRegisterEffective(sso));
}

// Keys that depend on the site or the request's language but not on who is signed in, apart from
// the calls that receive the app or request. The configured name is passed along as the fallback
// for site_name, or "" without a configuration.
void putProductKeys(Value& data, App& app, const http::Request& req, const std::string& lang) {
  data["FrontendTplDir"] = "/template/default";
  data["StaticDir"] = "/static";
  data["Lang"] = lang;
  data["HTMLLang"] = HTMLLangAttr(lang);
  data["SiteName"] = EffectiveSiteLogo(GetSetting("site_name", app.Cfg ? app.Cfg->App.Name : ""));
  data["SiteKeywords"] = seededSettingIn(lang, "keywords", GetSetting("keywords", ""));
  data["SiteDescription"] = seededSettingIn(lang, "description", GetSetting("description", ""));
  data["ProductName"] = GetProductDisplayName();
  data["BrandTeam"] = GetBrandTeam();
  data["BrandURL"] = GetOfficialLinkURL();
  data["ProductDetailURL"] = GetProductDetailURL();
  data["ProductCode"] = GetProductCode();
  data["CopyrightMeta"] = GetCopyrightMeta();
  data["GeneratorMeta"] = GetGeneratorMeta();
  data["Version"] = std::string(kReleaseVersion);
  data["AdminBrandTitle"] = GetProductName();
  data["FooterShowDevVersion"] = footerShowDevVersion(app, req);
  data["ShowRegisterLink"] = registrationOpen(app);
}

void putSessionKeys(Value& data, const SessionPtr& user, const SessionPtr& admin,
                    const MemberFacts& member, const std::string& path) {
  const std::string admin_csrf = admin ? admin->CSRF : "";
  // The administrator's token is used when there is no member token or the path begins with
  // "/admin". Someone signed in as both gets the member marker on "/thread/5" and the
  // administrator marker on "/admin/users".
  const bool admin_token_first =
      admin && (member.csrf.empty() || path.starts_with("/admin"));
  data["User"] = sessionPageValue(user, CSRFTokenOf::kMember);
  data["Admin"] = sessionPageValue(admin, CSRFTokenOf::kAdmin);
  // Markers that each answer fills with its token masked afresh: pages carry no constant copy
  // of a token.
  data["CSRF"] = admin_token_first ? csrfTokenMarker(CSRFTokenOf::kAdmin, admin_csrf)
                                   : csrfTokenMarker(CSRFTokenOf::kMember, member.csrf);
  data["AdminCSRF"] = csrfTokenMarker(CSRFTokenOf::kAdmin, admin_csrf);
  // This entry holds the real tokens behind the markers. render removes it before the template
  // runs, so data from baseData must not be printed or serialised before that.
  data[kPageCSRFTokensKey] = pageCSRFTokens(member.csrf, admin_csrf);
  data["LoggedIn"] = user != nullptr;
  data["IsAdmin"] = admin != nullptr;
  data["UserDisplayName"] = member.display_name;
  data["UserAvatar"] = member.avatar;
  data["UnreadNotices"] = member.unread_notices;
}

// IsMod means at least one moderated board, while FeedMod also covers administrators. An
// administrator with no boards of their own therefore has IsMod false, FeedMod true and every
// listed board in FeedModBoards.
void putModerationKeys(Value& data, const MemberFacts& member) {
  const bool is_mod = !member.boards.empty();
  const bool feed_mod = member.show_admin_link || is_mod;
  Value board_set = moderatedBoardSet(member.boards);
  data["ShowAdminLink"] = member.show_admin_link;
  data["IsMod"] = is_mod;
  data["FeedMod"] = feed_mod;
  data["FeedModAll"] = member.show_admin_link;
  // Ordinary members get an empty array without the board query. This must run before board_set is
  // moved into the data below.
  data["FeedModBoards"] =
      feed_mod ? feedModBoards(member.show_admin_link, board_set) : Value::array();
  data["ModBoardSet"] = std::move(board_set);
  data["ModPendingReports"] = member.pending_reports;
}

void putTimeKeys(Value& data, int64_t unix_seconds) {
  data["Year"] = pageYear(unix_seconds);
  data["PageTime"] = formatPageTime(unix_seconds);
  data["PageGMT"] = formatPageGMT(unix_seconds);
}

}  // namespace

// A later call replaces the earlier function, and null switches the site layer's part off.
void setSitePageData(SitePageData add) { g_site_page_data.store(add); }

bool footerShowDevVersion(App&, const http::Request&) { return true; }

// Member and administrator sessions are looked up separately, so a request may carry both, one or
// neither. The member facts are loaded once and shared by the session and moderation keys.
Value baseData(App& app, const http::Request& req) {
  SessionPtr user = app.Sess.FromRequest(req, kSessionKindUser);
  SessionPtr admin = app.Sess.FromRequest(req, kSessionKindAdmin);
  const std::string lang = ResolveLanguage(req);
  const MemberFacts member = loadMemberFacts(app, user.get());

  Value data = Value::object();
  putProductKeys(data, app, req, lang);
  putSessionKeys(data, user, admin, member, req.path);
  putModerationKeys(data, member);
  putTimeKeys(data, now());
  // Runs after the core keys are set, so the hook can read or replace them. The pointer is loaded
  // once, so the value tested is the value called.
  if (SitePageData add = g_site_page_data.load()) add(app, req, data);
  AttachLangSwitcher(&req, data);
  return data;
}

}  // namespace nb
