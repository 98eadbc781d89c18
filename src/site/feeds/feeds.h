#pragma once
// The feed pages (home, popular, latest, discover) and the JSON feed.
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

void pageHome(App& app, http::Request& req, http::Response& res);
void pagePopular(App& app, http::Request& req, http::Response& res);
void pageLatest(App& app, http::Request& req, http::Response& res);
void pageDiscover(App& app, http::Request& req, http::Response& res);
// /api/v1/feed
void apiFeed(App& app, http::Request& req, http::Response& res);

}  // namespace nb
