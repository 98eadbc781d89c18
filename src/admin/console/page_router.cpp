// pageAdmin: every HTML page of the console. The gate comes first (the sign-in page for anyone
// without a working console session), then the forced password change, the audit line, the
// chrome and the page. A path outside the table answers 404.
#include <string>
#include <string_view>
#include <unordered_map>

#include "admin/ads/ads_admin.h"
#include "admin/appearance/appearance.h"
#include "admin/audit/audit_log.h"
#include "admin/console/admin_posts.h"
#include "admin/console/console.h"
#include "admin/console/console_detail.h"
#include "admin/console/feed_pool.h"
#include "admin/console/ipgeo_console.h"
#include "admin/console/members.h"
#include "admin/console/storage_console.h"
#include "admin/console/taxonomy.h"
#include "admin/console/upgrade_endpoints.h"
#include "admin/groups/groups.h"
#include "core/guards/admin_identity.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/render/script_texts.h"
#include "core/web/text.h"
#include "distribution/dist.h"

namespace nb {
namespace {

using namespace console;

using Page = void (*)(App&, http::Request&, http::Response&, Value&);

// Pages by path.
const std::unordered_map<std::string_view, Page>& pages() {
  // Built once, on the first call. The keys are views of string literals, which live as long as
  // the program, so they cannot dangle. A new path goes in without a trailing slash, because
  // matchPath removes one before the lookup.
  static const std::unordered_map<std::string_view, Page> table = {
      {"/admin", pageAdminDashboard},
      {"/admin/stats", pageAdminStats},
      {"/admin/logs", pageAdminLogs},
      {"/admin/admins", pageAdminAdmins},
      {"/admin/password", pageAdminPassword},
      {"/admin/settings", pageAdminSettings},
      {"/admin/product-agreement", pageAdminProductAgreement},
      {"/admin/reports", pageAdminReports},
      {"/admin/ads", pageAdminAds},
      {"/admin/nav", pageAdminNav},
      {"/admin/dist", pageAdminDist},
      {"/admin/tags", pageAdminTags},
      {"/admin/trash", pageAdminTrash},
      {"/admin/users", pageAdminUsers},
      {"/admin/posts", pageAdminPosts},
      {"/admin/boards", pageAdminBoards},
      {"/admin/groups", pageAdminGroups},
      {"/admin/feed-pool", pageAdminFeedPool},
      {"/admin/appearance", pageAdminAppearance},
      {"/admin/categories", pageAdminCategories},
      {"/admin/site-pages", pageAdminSitePages},
      {"/admin/attachments", pageAdminAttachments},
      {"/admin/share-config", pageAdminShareConfig},
      {"/admin/announcements", pageAdminAnnouncements},
      {"/admin/ipgeo-upgrade", pageAdminIpgeoUpgrade},
      {"/admin/attach-storage", pageAdminAttachStorage},
      {"/admin/software-upgrade", pageAdminSoftwareUpgrade},
  };
  return table;
}

std::string matchPath(std::string_view path) {
  // Removes a single slash: "/admin/users/" finds the members page, while "/admin/users//" keeps
  // one slash and matches no entry. An empty path or "/" becomes "/admin".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/admin" : std::string(path);
}

// "view:" + the path after "/admin/"; "dashboard" for the console home.
std::string viewAct(const std::string& path) {
  // The path must be at least as long as "/admin", since substr throws when it starts past the
  // end. "/admin/users" gives "view:users" and "/admin" gives "view:dashboard".
  std::string name = path.substr(std::string_view("/admin").size());
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return "view:" + (name.empty() ? std::string("dashboard") : name);
}

void signInPage(App& app, http::Request& req, http::Response& res, Value data, bool had_cookie) {
  // Done whichever check failed. pageAdmin has already noted in had_cookie whether the request
  // brought a cookie, so the timeout notice below does not depend on this.
  app.Sess.ClearCookie(res, kSessionKindAdmin);
  data["PageTitle"] = tr(req, "page.admin_login");
  data["Kind"] = "admin";
  bool need_bootstrap = false;
  if (DB()) {
    Result<int64_t> count = adminCount(app);
    // Stays false without a database or when the count fails: only a count that was read and is
    // zero may offer the first-admin setup.
    need_bootstrap = count.ok() && *count == 0;
  }
  data["NeedAdminBootstrap"] = need_bootstrap;
  // A cookie that no longer leads to a working session is shown as a timeout, whatever ended the
  // session; a first visit with no cookie shows none unless the link says reason=idle.
  if (trim(req.queryValue("reason")) == "idle" || had_cookie) data["AdminIdleTimeout"] = true;
  // The member session only fills in the name field; it does not sign anyone in to the console.
  if (data.value("ShowAdminLink", false)) {
    if (SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser)) {
      const std::string name = trim(member->Username);
      if (!name.empty()) data["PrefillUsername"] = name;
    }
  }
  render(app, req, res, "template/default/public/login.html", std::move(data));
}

}  // namespace

void pageAdmin(App& app, http::Request& req, http::Response& res) {
  // The console's JSON endpoints answer for themselves (401, 405, 403 and their own data).
  if (serveConsoleJSONEndpoint(app, req, res, matchPath(req.path))) return;
  Value data = baseData(app, req);
  data["NoIndex"] = true;
  const bool had_cookie =
      !trim(req.cookie(sessionCookieName(kSessionKindAdmin)).value_or("")).empty();
  SessionPtr session = app.Sess.FromRequest(req, kSessionKindAdmin);
  // A session that was found must still pass verifyAdminSession. Both failures end at the sign-in
  // page, and the code below may use the session without a null check.
  if (!session || !verifyAdminSession(app, session.get())) {
    return signInPage(app, req, res, std::move(data), had_cookie);
  }
  const std::string path = matchPath(req.path);

  const std::optional<Row> admin_row = readAdminRow(session->UserID);
  data["I18nJS"] = i18nScriptTable(data.value("Lang", ""), ScriptPages::kConsole);
  injectAdminChrome(data, session.get(), admin_row);
  // The password page is exempt, or the redirect would lead back to itself without end. The
  // redirect comes before the audit line, so a visit turned away here is not logged as a view.
  if (data.value("MustChange", false) && path != "/admin/password") {
    return res.redirect("/admin/password", 302);
  }
  // The default menu entry; a page that has its own, such as the members page, overwrites it.
  data["ANav"] = "dash";
  const bool logs_as_json =
      path == "/admin/logs" && toLower(req.queryValue("format")) == "json";
  // Written before the lookup, so a path that ends in 404 is logged as well. The logs page asked
  // for as JSON is left out.
  if (!logs_as_json) logAdminAct(app, &req, session->Username, viewAct(path));

  const auto& table = pages();
  auto it = table.find(path);
  if (it == table.end()) {
    res.text(404, "404 page not found\n");
    return;
  }
  // The page gets data by reference and may move it into render, so nothing after this call may
  // read it.
  it->second(app, req, res, data);
}

}  // namespace nb
