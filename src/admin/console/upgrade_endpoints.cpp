/*
 * Answers the console's JSON requests for upgrade packages, schema migrations, IP location data
 * and version notices, and renders the upgrade page. serveConsoleJSONEndpoint finds the path in a
 * fixed table, then checks the session, a pending password change, the method and the token before
 * it runs the handler, so the handlers defined here repeat none of these checks. Handlers that act
 * on one package file get its path from packagePath, which has already answered when it gives
 * nothing. The download actions reply with a status snapshot taken after they have run.
 */
#include "admin/console/upgrade_endpoints.h"

#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "admin/console/console_detail.h"
#include "admin/console/ipgeo_console.h"
#include "core/app/json_answer.h"
#include "core/config/config.h"
#include "core/guards/admin_identity.h"
#include "core/render/render.h"
#include "core/schema/migrations.h"
#include "core/web/product.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "upgrade/hub_notices.h"
#include "upgrade/ota_download.h"
#include "upgrade/package_files.h"

namespace nb::console {
namespace {
namespace fs = std::filesystem;

using Handler = void (*)(App&, http::Request&, http::Response&);

// A handler receives no session, so work that depends on who is asking has to be done before the
// call. needs_token is separate from the method, because a GET may change state too.
struct Endpoint {
  const char* method;
  bool needs_token;
  Handler handler;
};

// The app's own configuration comes first, then the global one; with neither, debug is off.
bool debugOn(App& app) {
  ConfigPtr cfg = app.Cfg.get();
  if (!cfg) cfg = config::Get();
  return cfg && cfg->App.Debug();
}

// Uses the error_code form, so an unreadable working directory becomes an error result instead of
// an exception.
Result<fs::path> workingDir() {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return Error(ec.message());
  return dir;
}

Value statusData() { return {{"status", upgrade::otaStatusSnapshot()}}; }

void adminOtaDownload(App& app, http::Request& req, http::Response& res) {
  // "1" and "true" in any letter case allow overwriting; anything else, "on" included, does not.
  const std::string overwrite = toLower(trim(req.FormValue("overwrite")));
  std::optional<upgrade::StartRefusal> refused =
      upgrade::StartOTADownload(debugOn(app), overwrite == "1" || overwrite == "true");
  if (!refused) return jsonOK(res, statusData(), tr(req, "admin_ipgeo_download_started"));
  // An existing package is answered with 409 and its name and version, so the caller can ask first
  // and send the request again with overwrite=1.
  if (refused->package_exists) {
    return jsonErrData(res, 409, refused->message,
                       {{"need_overwrite", true},
                        {"filename", refused->filename},
                        {"version", refused->version}});
  }
  jsonErr(res, 400, refused->message);
}

void adminOtaDownloadCancel(App&, http::Request&, http::Response& res) {
  upgrade::CancelOTADownload();
  jsonOK(res, statusData());
}

void adminOtaDownloadDismiss(App&, http::Request&, http::Response& res) {
  upgrade::DismissOTADownloadStatus();
  jsonOK(res, statusData());
}

void adminOtaDownloadStatus(App&, http::Request&, http::Response& res) {
  // The saved status is loaded once per process, at the first status request; requests arriving at
  // the same moment wait for that load.
  static std::once_flag loaded;
  std::call_once(loaded, [] { upgrade::loadPersistedOTAStatus(); });
  jsonOK(res, statusData());
}

void adminOtaList(App&, http::Request& req, http::Response& res) {
  Result<fs::path> dir = workingDir();
  if (!dir) return jsonErr(res, 500, tr(req, "admin_ota_request_fail"));
  Result<std::vector<upgrade::otaFileEntry>> files = upgrade::scanOTAFiles(*dir);
  if (!files) return jsonErr(res, 500, files.error().message());
  jsonOK(res, {{"files", Value(*files)}, {"root", dir->string()}});
}

// The package named by the body field `filename`, joined safely to the working directory;
// answers and returns nothing when the form, the folder or the name is refused.
std::optional<fs::path> packagePath(http::Request& req, http::Response& res) {
  (void)req.postForm();
  // The form is parsed just above so that this flag describes the present body; a broken body
  // would otherwise look like a missing filename.
  if (req.formParseFailed()) {
    jsonErr(res, 400, tr(req, "admin_ota_request_fail"));
    return std::nullopt;
  }
  const std::string name = trim(req.PostFormValue("filename"));
  Result<fs::path> dir = workingDir();
  if (!dir) {
    jsonErr(res, 500, dir.error().message());
    return std::nullopt;
  }
  // The encoding is checked before the name is used as part of a path.
  if (!isValidUtf8(name)) {
    jsonErr(res, 400, tr(req, "admin_ota_verify_fail"));
    return std::nullopt;
  }
  Result<fs::path> joined = upgrade::otaSafeJoin(*dir, name);
  if (!joined) {
    jsonErr(res, 400, tr(req, "admin_ota_verify_fail"));
    return std::nullopt;
  }
  return *joined;
}

void adminOtaVerify(App&, http::Request& req, http::Response& res) {
  std::optional<fs::path> path = packagePath(req, res);
  if (!path) return;
  const std::string expected = trim(req.PostFormValue("sha256"));
  // The computed digest is returned on success and on failure alike. When the check succeeds
  // without an expected digest, the message stays empty rather than saying that the file was
  // verified.
  const upgrade::DigestCheck check = upgrade::verifyOTAFileSHA256(*path, expected);
  const Value data = {{"sha256", check.sha256}, {"ok", check.ok}};
  if (!check.ok) return jsonErrData(res, 400, tr(req, "admin_ota_verify_fail"), data);
  jsonOK(res, data, expected.empty() ? "" : tr(req, "admin_ota_verify_ok"));
}

void adminOtaDelete(App&, http::Request& req, http::Response& res) {
  std::optional<fs::path> path = packagePath(req, res);
  if (!path) return;
  std::error_code ec;
  // Makes up to six attempts, waiting 60, 120, 180, 240 and 300 ms between them, so a file held
  // for a moment can still be removed. A request that fails throughout holds its thread for at
  // least 900 ms.
  for (int tried = 0; tried < 6; ++tried) {
    if (tried > 0) std::this_thread::sleep_for(std::chrono::milliseconds(60 * tried));
    ec.clear();
    if (fs::remove(*path, ec) && !ec) return jsonOK(res, nullptr, tr(req, "admin_ota_btn_delete"));
    // fs::remove gives false without an error when the file does not exist; setting one here gives
    // the final message a reason.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  jsonErr(res, 500, tr(req, "admin_ota_request_fail") + ": " + ec.message());
}

void adminSchemaStatus(App&, http::Request&, http::Response& res) {
  Result<SchemaMigrateStatus> status = GetSchemaMigrateStatus();
  if (!status) return jsonErr(res, 500, status.error().message());
  jsonOK(res, {{"schema", Value(*status)}});
}

// An empty list is sent as null, not as [], so scripts must accept both forms.
Value appliedValue(const std::vector<int64_t>& applied) {
  return applied.empty() ? Value(nullptr) : Value(applied);
}

void adminSchemaMigrate(App&, http::Request& req, http::Response& res) {
  SchemaMigrateRun run = ApplyPendingSchemaMigrations();
  // Migrations applied before the failing one are still reported, so the caller can see how far
  // the run got.
  if (run.Err) {
    return jsonErrData(res, 500, run.Err.message(), {{"applied", appliedValue(run.Applied)}});
  }
  // The migrations have succeeded by now, so a failed status read only makes the schema field
  // null.
  Result<SchemaMigrateStatus> status = GetSchemaMigrateStatus();
  jsonOK(res,
         {{"applied", appliedValue(run.Applied)},
          {"schema", status ? Value(*status) : Value(nullptr)}},
         tr(req, run.Applied.empty() ? "admin_schema_latest_msg" : "admin_schema_done"));
}

void adminNoticesProxy(App& app, http::Request&, http::Response& res) {
  upgrade::answerHubNotices(res, debugOn(app));
}

void adminVersionCheck(App& app, http::Request& req, http::Response& res) {
  upgrade::answerVersionCheck(res, req.queryValue("fresh") == "1", debugOn(app));
}

void adminVersionDismiss(App&, http::Request& req, http::Response& res) {
  upgrade::persistVersionDismiss(trim(req.queryValue("type")), trim(req.queryValue("v")));
  jsonOK(res, nullptr, "ok");
}

// Built at first use and never changed afterwards. The string_view keys point at string literals,
// which live as long as the program; a key made from a temporary string would dangle.
// version-dismiss is a GET that stores something, so it asks for the token.
const std::unordered_map<std::string_view, Endpoint>& endpoints() {
  static const std::unordered_map<std::string_view, Endpoint> table = {
      {"/admin/ota-list", {"GET", false, adminOtaList}},
      {"/admin/ota-delete", {"POST", true, adminOtaDelete}},
      {"/admin/ota-verify", {"POST", true, adminOtaVerify}},
      {"/admin/ota-download", {"POST", true, adminOtaDownload}},
      {"/admin/ota-download-cancel", {"POST", true, adminOtaDownloadCancel}},
      {"/admin/ota-download-status", {"GET", false, adminOtaDownloadStatus}},
      {"/admin/ota-download-dismiss", {"POST", true, adminOtaDownloadDismiss}},
      {"/admin/schema-status", {"GET", false, adminSchemaStatus}},
      {"/admin/schema-migrate", {"POST", true, adminSchemaMigrate}},
      {"/admin/ipgeo-status", {"GET", false, adminIpgeoStatus}},
      {"/admin/ipgeo-check", {"GET", false, adminIpgeoCheck}},
      {"/admin/ipgeo-download", {"POST", true, adminIpgeoDownload}},
      {"/admin/ipgeo-download-status", {"GET", false, adminIpgeoDownloadStatus}},
      {"/admin/ipgeo-download-dismiss", {"POST", true, adminIpgeoDownloadDismiss}},
      {"/admin/notices-proxy", {"GET", false, adminNoticesProxy}},
      {"/admin/version-check", {"GET", false, adminVersionCheck}},
      {"/admin/version-dismiss", {"GET", true, adminVersionDismiss}},
  };
  return table;
}

}  // namespace

// False means that the path is not in the table and nothing was written, so the caller may go on.
// True means that an answer was given, even if it was a refusal.
bool serveConsoleJSONEndpoint(App& app, http::Request& req, http::Response& res,
                              const std::string& path) {
  auto it = endpoints().find(path);
  if (it == endpoints().end()) return false;
  SessionPtr session = app.Sess.FromRequest(req, kSessionKindAdmin);
  if (!session || !verifyAdminSession(app, session.get())) {
    // Clearing the cookie stops the browser from sending a session that no longer passes.
    app.Sess.ClearCookie(res, kSessionKindAdmin);
    answerErr(res, req, 401, "api.t001");
    return true;
  }
  // Until the password is changed, every path in the table is refused, including those that only
  // read.
  if (mustChangePassword(readAdminRow(session->UserID))) {
    answerErr(res, req, 403, "admin.must_change_first");
    return true;
  }
  const Endpoint& endpoint = it->second;
  // The method is compared before the token, so a wrong method gets a plain-text 405 whatever
  // token it carries.
  if (req.method != endpoint.method) {
    res.text(405, "Method Not Allowed");
    return true;
  }
  if (endpoint.needs_token && !consoleCSRFOK(req, *session)) {
    answerErr(res, req, 403, "api.t002");
    return true;
  }
  endpoint.handler(app, req, res);
  return true;
}

void pageAdminSoftwareUpgrade(App& app, http::Request& req, http::Response& res, Value& data) {
  const std::string code = GetProductCode();
  std::string step4 = tr(req, "admin_ota_guide_step4");
  // Replaces each "{bin}", which is 5 characters long. Moving past the inserted code keeps the
  // loop finite even if the code itself contained "{bin}". With code "app", "run {bin}" becomes
  // "run app" and the search resumes at 7.
  for (size_t at = step4.find("{bin}"); at != std::string::npos; at = step4.find("{bin}", at)) {
    step4.replace(at, 5, code);
    at += code.size();
  }
  data["ANav"] = "software_upgrade";
  data["PageTitle"] = tr(req, "admin_ota_title");
  data["PageIcon"] = "bx-package";
  data["ProductCode"] = code;
  data["BinaryName"] = code;
  data["GuideStep4"] = step4;
  render(app, req, res, "template/default/admin/software_upgrade.html", std::move(data));
}

}  // namespace nb::console
