#pragma once
// The console's JSON endpoints under /admin/ for the hub (notices, version check), the IP
// databases, the upgrade download, the package files and the schema migrations; and the
// software-upgrade page.
#include <string>

#include "core/app/app.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

// Serves `path` when it is one of the console JSON endpoints (true), after the administrator
// session check (401 api.t001), the method check (405) and, where the endpoint changes
// something, the CSRF check (403 api.t002). False for every other path.
bool serveConsoleJSONEndpoint(App& app, http::Request& req, http::Response& res,
                              const std::string& path);

void pageAdminSoftwareUpgrade(App& app, http::Request& req, http::Response& res, Value& data);

}  // namespace nb::console
