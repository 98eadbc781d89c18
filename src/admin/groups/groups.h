#pragma once
// Member groups in the console: the groups page with its permission matrix, and the actions
// that create, update and delete a group and save its permissions. Permission checks read the
// tables on every request, so a saved change holds from the member's next request.
#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// /admin/groups (the console chrome already in `data`).
void pageAdminGroups(App& app, http::Request& req, http::Response& res, Value& data);

// POST /api/v1/admin/group: gid (blank or 0 creates), group_name, group_desc, sort_order,
// status, is_default.
void apiAdminGroup(App& app, http::Request& req, http::Response& res, const Session& admin);
// POST /api/v1/admin/group/delete: gid. The members move to the default group.
void apiAdminGroupDelete(App& app, http::Request& req, http::Response& res, const Session& admin);
// POST /api/v1/admin/group/perms: gid and perm_<key> for each catalogue key ("1" grants).
void apiAdminGroupPerms(App& app, http::Request& req, http::Response& res, const Session& admin);

}  // namespace nb
