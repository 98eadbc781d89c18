#pragma once
// The administrator console: its page router (every path under /admin), its JSON API router
// (every path under /api/v1/admin/) and the bootstrap of the first administrator.
#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// "/admin" and "/admin/…": the session gate, the sign-in page, the forced password change,
// one audit line per page view, the chrome and the page itself.
void pageAdmin(App& app, http::Request& req, http::Response& res);

// "/api/v1/admin/…": the session gate, the forced password change, the method and CSRF checks,
// one audit record, then the action.
void routeAdminAPI(App& app, http::Request& req, http::Response& res);

// True when the request's console session belongs to an administrator whose password change is
// pending: every console write waits for it (the routes outside the console's routers, such as
// the logo and favicon uploads, ask this before they run).
bool consolePasswordChangePending(App& app, const http::Request& req);

// POST /api/v1/admin/bootstrap: creates the first administrator while there is none.
void apiAdminBootstrap(App& app, http::Request& req, http::Response& res);

}  // namespace nb
