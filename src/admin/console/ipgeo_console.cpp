#include "admin/console/ipgeo_console.h"

#include <string_view>
#include <unordered_map>

#include "admin/console/console_detail.h"
#include "core/app/json_answer.h"
#include "core/config/config.h"
#include "core/guards/guards.h"
#include "core/render/render.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "ipgeo/update/ipgeo_update.h"

namespace nb::console {
namespace {

using Handler = void (*)(http::Request&, http::Response&);

struct Endpoint {
  const char* method;
  bool needs_token;
  Handler handler;
};

Value downloadData() { return {{"download", ipgeo::ipgeoStatusSnapshot()}}; }

void adminIpgeoStatus(http::Request&, http::Response& res) {
  jsonOK(res, ipgeo::ipgeoInstalledState(), "");
}

void adminIpgeoCheck(http::Request&, http::Response& res) {
  jsonOK(res, ipgeo::ipgeoCheckAgainstHub(), "");
}

void adminIpgeoDownload(http::Request& req, http::Response& res) {
  const std::string kind = req.FormValue("kind");
  if (!isValidUtf8(kind)) return jsonErr(res, 400, "kind 无效");
  if (Error err = ipgeo::StartIpgeoDownload(kind)) return jsonErr(res, 400, err.message());
  jsonOK(res, downloadData(), tr(req, "admin_ipgeo_download_started"));
}

void adminIpgeoDownloadStatus(http::Request&, http::Response& res) {
  jsonOK(res, downloadData(), "");
}

void adminIpgeoDownloadDismiss(http::Request&, http::Response& res) {
  ipgeo::DismissIpgeoDownloadStatus();
  jsonOK(res, downloadData(), "");
}

const std::unordered_map<std::string_view, Endpoint>& endpoints() {
  static const std::unordered_map<std::string_view, Endpoint> table = {
      {"/admin/ipgeo-status", {"GET", false, adminIpgeoStatus}},
      {"/admin/ipgeo-check", {"GET", false, adminIpgeoCheck}},
      {"/admin/ipgeo-download", {"POST", true, adminIpgeoDownload}},
      {"/admin/ipgeo-download-status", {"GET", false, adminIpgeoDownloadStatus}},
      {"/admin/ipgeo-download-dismiss", {"POST", true, adminIpgeoDownloadDismiss}},
  };
  return table;
}

}  // namespace

bool serveIpgeoJSONEndpoint(App& app, http::Request& req, http::Response& res,
                            const std::string& path) {
  auto it = endpoints().find(path);
  if (it == endpoints().end()) return false;
  SessionPtr session = requireAdmin(app, res, req);
  if (!session) return true;
  const Endpoint& endpoint = it->second;
  if (req.method != endpoint.method) {
    res.text(405, "Method Not Allowed");
    return true;
  }
  if (endpoint.needs_token && !consoleCSRFOK(req, *session)) {
    answerErr(res, req, 403, "api.t002");
    return true;
  }
  endpoint.handler(req, res);
  return true;
}

void pageAdminIpgeoUpgrade(App& app, http::Request& req, http::Response& res, Value& data) {
  config::PersistIPGeoDefaultsIfNeeded();
  data["ANav"] = "ipgeo_upgrade";
  data["PageTitle"] = tr(req, "admin_ipgeo_upgrade_title");
  data["PageIcon"] = "bx-map";
  render(app, req, res, "template/default/admin/ipgeo_upgrade.html", std::move(data));
}

}  // namespace nb::console
