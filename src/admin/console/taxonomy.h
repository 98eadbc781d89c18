#pragma once
// The console's screens for the site's structure: boards and their moderators, categories,
// tags, announcements, the stored site-page texts, the share bar, and the site-pages editor
// (page overlays, custom pages, footer links, privacy notices).
#include <cstdint>
#include <string_view>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

// API actions under /api/v1/admin/ (after the router's session, CSRF and audit steps).
void apiBoardMod(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiBoard(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiBoardHide(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiCategory(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiTag(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAnnounce(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiSitePageText(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiShareBar(App& app, http::Request& req, http::Response& res, const Session& admin);

// Another board than `except_id` (none when below 1) already has the slug, compared as the
// column compares; a blank slug is never taken. A failed read counts as taken.
bool boardSlugTaken(std::string_view slug, int64_t except_id);

// Pages (the chrome already in `data`).
void pageAdminBoards(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminCategories(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminTags(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminAnnouncements(App& app, http::Request& req, http::Response& res, Value& data);
// GET shows the editor; POST runs one action (its own CSRF check) and answers JSON to scripts
// or a 303 back to the page.
void pageAdminSitePages(App& app, http::Request& req, http::Response& res, Value& data);

}  // namespace nb::console
