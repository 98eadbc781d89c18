// routeAdminAPI: the JSON side of the console. Every path is matched exactly; a path outside
// the table answers 404 after the token check.
#include <string_view>
#include <unordered_map>

#include "admin/ads/ads_admin.h"
#include "admin/appearance/appearance.h"
#include "admin/audit/audit_log.h"
#include "admin/branding/branding.h"
#include "admin/console/admin_posts.h"
#include "admin/console/console.h"
#include "admin/console/console_detail.h"
#include "admin/console/feed_pool.h"
#include "admin/console/members.h"
#include "admin/console/storage_console.h"
#include "admin/console/taxonomy.h"
#include "admin/groups/groups.h"
#include "admin/moderation/batch_moderation.h"
#include "attach/purge/purge.h"
#include "core/db/file_access_changes.h"
#include "core/guards/guards.h"
#include "distribution/dist.h"
#include "posts/featured/featured.h"
#include "posts/stickies/stickies.h"

namespace nb {
namespace {

using namespace console;

constexpr std::string_view kPrefix = "/api/v1/admin/";

using Action = void (*)(App&, http::Request&, http::Response&, const Session&);

struct Route {
  Action action = nullptr;
  bool changes_state = true;
};

void stickies(App& app, http::Request& req, http::Response& res, const Session&) {
  apiAdminStickies(app, req, res);
}

// Routes served after the CSRF check and the audit record.
const std::unordered_map<std::string_view, Route>& routes() {
  static const std::unordered_map<std::string_view, Route> table = {
      {"password", {apiOwnPassword}},
      {"settings", {apiSettingsSave}},
      {"compliance", {apiComplianceSave}},
      {"admin-account", {apiAdminAccount}},
      {"sticky", {apiAdminSticky}},
      {"sticky/batch", {apiAdminStickyBatch}},
      {"stickies", {stickies}},
      // Boards, categories, tags, announcements, site pages, share bar.
      {"mod", {apiBoardMod}}, {"tag", {apiTag}}, {"page", {apiSitePageText}},
      {"share", {apiShareBar}}, {"board", {apiBoard}}, {"board/hide", {apiBoardHide}},
      {"announce", {apiAnnounce}}, {"category", {apiCategory}},
      // Members, sanctions and groups.
      {"ban", {apiAdminBan}}, {"unban", {apiAdminUnban}}, {"disable", {apiAdminDisable}},
      {"user/get", {apiAdminUserGet, false}}, {"user/save", {apiAdminUserSave}},
      {"user/group", {apiAdminUserGroup}}, {"user/search", {apiAdminUserSearch, false}},
      {"group", {apiAdminGroup}}, {"group/perms", {apiAdminGroupPerms}},
      {"group/delete", {apiAdminGroupDelete}},
      // Posts, reports and the trash.
      {"post", {apiAdminPost}}, {"post/batch", {apiAdminPostBatch}},
      {"featured", {apiAdminFeatured}}, {"report", {apiAdminReport}},
      {"report/batch", {apiAdminReportBatch}}, {"trash", {apiAdminTrash}},
      {"feed-pool", {apiAdminFeedPoolList, false}}, {"feed-pool/fit", {apiAdminFeedPoolFit, false}},
      {"feed-pool/boost", {apiAdminFeedPoolBoost}}, {"feed-pool/whatif", {apiAdminFeedPoolWhatIf}},
      {"feed-pool/recompute", {apiAdminFeedPoolRecompute}},
      // Appearance, navigation and ads.
      {"appearance", {apiAdminAppearance}}, {"nav", {apiAdminNav}}, {"ads", {apiAdminAds}},
      {"logo", {apiAdminLogoSave}},
      // Storage.
      {"attach", {apiAdminAttach}}, {"attach/batch", {apiAdminAttachBatch}},
      {"attach-storage", {apiAdminAttachStorage}},
      {"attach/purge", {apiAdminAttachPurge}},
      {"attach/purge-status", {apiAdminAttachPurgeStatus, false}},
  };
  return table;
}

void distLogs(App& app, http::Request& req, http::Response& res, const Session&) {
  apiAdminDistLogs(app, req, res);
}
void distStats(App& app, http::Request& req, http::Response& res, const Session&) {
  apiAdminDistStats(app, req, res);
}

// Served before the CSRF check, without an audit record: the read-only lists. Other methods on
// these paths go on to the token check and end as unknown paths. (The logo upload and the
// favicon endpoints check the token themselves and are routed by the server.)
Action servedBeforeToken(std::string_view action, const http::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return nullptr;
  if (action == "stickies") return stickies;
  if (action == "dist/logs") return distLogs;
  if (action == "dist/stats") return distStats;
  return nullptr;
}

std::string_view actionOf(std::string_view path) {
  return path.size() > kPrefix.size() ? path.substr(kPrefix.size()) : std::string_view();
}

}  // namespace

void routeAdminAPI(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = requireAdmin(app, res, req);
  if (!session) return;
  const std::string_view action = actionOf(req.path);

  // A pending password change leaves only the change itself (and sign-out, elsewhere).
  if (action != "password" && mustChangePassword(readAdminRow(session->UserID))) {
    return answerErr(res, req, 403, "admin.must_change_first");
  }
  if (Action read_only = servedBeforeToken(action, req)) {
    return read_only(app, req, res, *session);
  }

  const auto& table = routes();
  auto it = table.find(action);
  const bool built = it != table.end();
  if (built && it->second.changes_state && (req.method == "GET" || req.method == "HEAD")) {
    return answerErr(res, req, 405, "api.t055");
  }
  if (!consoleCSRFOK(req, *session)) return answerErr(res, req, 403, "api.t002");

  logAdminAct(app, &req, session->Username,
              "api:" + std::string(action.empty() ? "api" : action));
  if (!built) return answerErr(res, req, 404, "api.s340");
  it->second.action(app, req, res, *session);
  // Boards, announcements, site pages, settings and members' avatars decide which stored files
  // are open to everyone; the console's changes are few, so any of them counts.
  if (it->second.changes_state) noteFileAccessChanged();
}

}  // namespace nb
