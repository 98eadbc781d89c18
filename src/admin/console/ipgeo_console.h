#pragma once
// The console's IP-database page and its JSON endpoints under /admin/ (installed state, the
// hub check, the download and its status).
#include <string>

#include "core/app/app.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

// Serves `path` when it is one of the IP-database JSON endpoints (true), after the administrator
// session check (401), the method check (405) and, for the POST endpoints, the CSRF check (403).
bool serveIpgeoJSONEndpoint(App& app, http::Request& req, http::Response& res,
                            const std::string& path);

void pageAdminIpgeoUpgrade(App& app, http::Request& req, http::Response& res, Value& data);

}  // namespace nb::console
