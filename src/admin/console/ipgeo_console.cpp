/*
 * Answers the console's IP-database requests by handing them to the ipgeo module and wrapping what
 * comes back. Starting, polling and dismissing a download end in the same snapshot, so a client
 * can read one shape from all three answers. The page handler fills the template's data and
 * renders it instead of answering JSON.
 */
#include "admin/console/ipgeo_console.h"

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

Value downloadData() { return {{"download", ipgeo::ipgeoStatusSnapshot()}}; }

}  // namespace

void adminIpgeoStatus(App&, http::Request&, http::Response& res) {
  jsonOK(res, ipgeo::ipgeoInstalledState(), "");
}

void adminIpgeoCheck(App&, http::Request&, http::Response& res) {
  jsonOK(res, ipgeo::ipgeoCheckAgainstHub(), "");
}

void adminIpgeoDownload(App&, http::Request& req, http::Response& res) {
  const std::string kind = req.FormValue("kind");
  if (!isValidUtf8(kind)) return jsonErr(res, 400, "kind 无效");
  // An Error that is set tests true: a start that is turned down answers 400 with its own message
  // and no snapshot.
  if (Error err = ipgeo::StartIpgeoDownload(kind)) return jsonErr(res, 400, err.message());
  jsonOK(res, downloadData(), tr(req, "admin_ipgeo_download_started"));
}

void adminIpgeoDownloadStatus(App&, http::Request&, http::Response& res) {
  jsonOK(res, downloadData(), "");
}

void adminIpgeoDownloadDismiss(App&, http::Request&, http::Response& res) {
  ipgeo::DismissIpgeoDownloadStatus();
  jsonOK(res, downloadData(), "");
}

void pageAdminIpgeoUpgrade(App& app, http::Request& req, http::Response& res, Value& data) {
  // Runs before the render, so the page is built after the defaults are settled.
  config::PersistIPGeoDefaultsIfNeeded();
  data["ANav"] = "ipgeo_upgrade";
  data["PageTitle"] = tr(req, "admin_ipgeo_upgrade_title");
  data["PageIcon"] = "bx-map";
  render(app, req, res, "template/default/admin/ipgeo_upgrade.html", std::move(data));
}

}  // namespace nb::console
