#pragma once
// Member administration in the console: the members page, reading, saving and finding
// members, moving them to another group, and the sanctions (ban, unban, disable).
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

// API actions (after the router's session, method, CSRF and audit steps).
void apiAdminBan(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminUnban(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminDisable(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminUserGet(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminUserSave(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminUserSearch(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminUserGroup(App& app, http::Request& req, http::Response& res, const Session& admin);

// GET /admin/users: members newest first, 20 to a page, filtered by text, group and status.
void pageAdminUsers(App& app, http::Request& req, http::Response& res, Value& data);

// Adds email_mask, last_login_ip_mask, last_login_ip_geo, last_login_str and created_str.
void decorateAdminUsers(Rows& rows, const std::string& lang);

// A search hit's label: "Display (@name)", or "@name" when the display name is empty or is
// the user name itself.
std::string memberSearchLabel(std::string_view display_name, std::string_view username);

}  // namespace nb::console
