#pragma once
// The handlers of the site's logos and icon: serving /favicon.ico and /cache/logo/…, and the
// console endpoints that upload and save them.
#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// GET or HEAD /favicon.ico: the custom icon, else the shipped icons, else a built-in PNG.
void ServeFavicon(App& app, http::Request& req, http::Response& res);
// /api/admin/favicon[/clear] and /api/v1/admin/favicon[/clear]: upload and clear. Checks the
// administrator session and the token itself.
void routeAdminFaviconAPI(App& app, http::Request& req, http::Response& res);

// GET /cache/logo/<site_logo.ext|user_logo.ext>.
void serveSiteLogo(App& app, http::Request& req, http::Response& res);
// POST /api/v1/admin/logo-upload (multipart "logo", "surface"): checks the administrator
// session and the token itself.
void apiAdminLogoUpload(App& app, http::Request& req, http::Response& res);
// POST /api/v1/admin/logo: saves both logo surfaces (after the console's token check).
void apiAdminLogoSave(App& app, http::Request& req, http::Response& res, const Session& admin);

namespace branding_detail {
// The bytes of an uploaded part, reading at most max_bytes; false on a read error.
bool readPart(const http::FilePart& part, size_t max_bytes, std::string& out);
// The built-in one-pixel PNG served when no icon file is usable.
std::string_view builtinFaviconPNG();
}  // namespace branding_detail

}  // namespace nb
