#pragma once
// The console's appearance screens: the colour theme with its three base colours, and the
// editor of the site's main navigation bar.
#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// GET /admin/appearance: the four themes, the current one with its colours and a preview.
void pageAdminAppearance(App& app, http::Request& req, http::Response& res, Value& data);
// POST /api/v1/admin/appearance: saves ui_theme and its three colours (op "reset": the
// theme's own colours).
void apiAdminAppearance(App& app, http::Request& req, http::Response& res, const Session& admin);

// GET /admin/nav: every navigation row, hidden ones included, in display order.
void pageAdminNav(App& app, http::Request& req, http::Response& res, Value& data);
// POST /api/v1/admin/nav: dispatches on op to create, update, delete or status.
void apiAdminNav(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminNavCreate(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminNavUpdate(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminNavDelete(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminNavStatus(App& app, http::Request& req, http::Response& res, const Session& admin);

}  // namespace nb
