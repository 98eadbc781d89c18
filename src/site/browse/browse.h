#pragma once
// Browsing pages: categories, boards, tags, search, announcements, profiles and site pages.
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

void pageCategoryIndex(App& app, http::Request& req, http::Response& res);
void pageCategory(App& app, http::Request& req, http::Response& res);
void pageBoard(App& app, http::Request& req, http::Response& res);
void pageTag(App& app, http::Request& req, http::Response& res);
void pageSearch(App& app, http::Request& req, http::Response& res);
void pageAnnouncements(App& app, http::Request& req, http::Response& res);
void pageAnnounceDetail(App& app, http::Request& req, http::Response& res);
void pageProfile(App& app, http::Request& req, http::Response& res);
// A built-in or custom site page by its stem ("about", "terms" ...).
void pageLegal(App& app, http::Request& req, http::Response& res, std::string_view stem);
// /api/v1/search
void apiSearch(App& app, http::Request& req, http::Response& res);

}  // namespace nb
