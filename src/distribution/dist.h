#pragma once
// The web side of distribution: the public endpoints under /api/v1/dist/ for page scripts, and
// the console's distribution page with its log and statistics endpoints.
#include <cstdint>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// Installs the site settings as the platform registry's settings reader (at start-up).
void installDistSettingsReader();

// A distribution failure: status 200, success false and a text error code.
void distJSONErr(http::Response& res, const std::string& code, const std::string& message);

// Every path under /api/v1/dist/: "platforms" and "status"; anything else is "not_found".
void routeDistAPI(App& app, http::Request& req, http::Response& res);
// GET /api/v1/dist/platforms: the six platforms with the site's choices, no sign-in needed.
void apiDistPlatforms(App& app, http::Request& req, http::Response& res);
// GET /api/v1/dist/status?post_id=N: the signed-in member's distributions of their own post.
void apiDistStatus(App& app, http::Request& req, http::Response& res);

// The member's newest success on each platform for the post, newest first (platform,
// remote_url, finished_at); nothing when it cannot be read.
Result<Rows> distAlreadyOK(int64_t member_id, int64_t post_id);

// /admin/dist (the console chrome already in `data`).
void pageAdminDist(App& app, http::Request& req, http::Response& res, Value& data);
// GET /api/v1/admin/dist/logs?page=&size=: the distribution tasks, newest first.
void apiAdminDistLogs(App& app, http::Request& req, http::Response& res);
// GET /api/v1/admin/dist/stats?days=: tasks, success rate, results by platform, top failures.
void apiAdminDistStats(App& app, http::Request& req, http::Response& res);

}  // namespace nb
