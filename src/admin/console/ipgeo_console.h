#pragma once
// The console's IP-database page and its JSON endpoints under /admin/ (installed state, the
// hub check, the download and its status).
#include <string>

#include "core/app/app.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

// The IP-database JSON endpoints (installed state, the hub check, the download and its status);
// the console's endpoint table guards them.
void adminIpgeoStatus(App& app, http::Request& req, http::Response& res);
void adminIpgeoCheck(App& app, http::Request& req, http::Response& res);
void adminIpgeoDownload(App& app, http::Request& req, http::Response& res);
void adminIpgeoDownloadStatus(App& app, http::Request& req, http::Response& res);
void adminIpgeoDownloadDismiss(App& app, http::Request& req, http::Response& res);

void pageAdminIpgeoUpgrade(App& app, http::Request& req, http::Response& res, Value& data);

}  // namespace nb::console
