/*
 * Serves the site icon to visitors and lets an administrator replace or clear it. The settings
 * hold the address of the custom icon and a revision, while the image itself is a file. Both
 * changes read the old address first, then save the settings, and delete the old file last, so
 * that a failed save leaves the old address with its file. After a change the console gets the
 * state as read back from the settings.
 */
#include <string>
#include <string_view>

#include "admin/audit/audit_log.h"
#include "admin/branding/branding.h"
#include "core/app/json_answer.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "platform/base/log.h"
#include "site/logo/cache_file.h"
#include "site/logo/favicon.h"

namespace nb {
namespace {

// Limit for the whole request body, 192 KiB. It lies above the 128 KB that the refusal message
// names for the icon, which leaves room for the multipart framing.
constexpr uint64_t kMaxFaviconRequestBytes = 196608;

// The length is given explicitly because the data contains zero bytes, at the first of which a
// plain C string would end.
constexpr std::string_view kBuiltinPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0b\x49\x44\x41\x54\x78\x9c\x63"
    "\x60\x00\x02\x00\x00\x05\x00\x01\x7a\x5e\xab\x3f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42"
    "\x60\x82",
    68);

struct Icon {
  std::string bytes;
  std::string type;
};

// The content is checked as well as the size, so a file that exists but holds no icon counts as
// absent and the next candidate gets its turn.
bool loadIconFile(const std::string& path, Icon& icon) {
  return readSmallFile(path, kMaxFaviconBytes, icon.bytes) && IsFaviconBytes(icon.bytes);
}

// Tries the custom icon, then the two shipped files, then the built-in image, so there is always
// something to serve. The shipped paths are relative to the working directory.
Icon loadSiteFavicon() {
  Icon icon;
  const std::string url = EffectiveFaviconURL();
  if (!url.empty() && loadIconFile(FaviconAbsPath(url), icon)) {
    icon.type = FaviconMIMEForPath(url);
  } else if (loadIconFile("./static/favicon.ico", icon)) {
    icon.type = "image/x-icon";
  } else if (loadIconFile("./static/favicon-32.png", icon)) {
    icon.type = "image/png";
  } else {
    icon = {std::string(kBuiltinPNG), "image/png"};
  }
  return icon;
}

std::string lang(const http::Request& req) { return ResolveLanguage(req); }

// Call this after the settings are saved, as it reads the address and the revision anew.
Value faviconAPIState() {
  const std::string url = EffectiveFaviconURL();
  auto [href, type] = FaviconHrefForHTML();
  return {{"custom", !url.empty()},
          {"href", href},
          {"revision", EffectiveFaviconRevision()},
          {"type", type},
          {"url", url}};
}

void apiAdminFaviconUpload(App& app, http::Request& req, http::Response& res,
                           const Session& admin) {
  if (req.method != "POST") return jsonErr(res, 405, TLang(lang(req), "api.t055"));
  if (req.body_bytes > kMaxFaviconRequestBytes || req.formParseFailed()) {
    return jsonErr(res, 400, "读取上传文件失败或文件过大");
  }
  if (!checkCSRF(app, req, &admin)) return jsonErr(res, 403, TLang(lang(req), "api.t002"));
  // Two field names are accepted, and "favicon_file" wins when both are sent.
  const http::FilePart* part = req.file("favicon_file");
  if (!part) part = req.file("favicon");
  if (!part) return jsonErr(res, 400, "请选择要上传的图标文件");
  std::string bytes;
  // readPart cuts at the limit without saying so. Asking for one byte more lets the size check
  // below tell a file of exactly the limit from a larger one.
  if (!branding_detail::readPart(*part, kMaxFaviconBytes + 1, bytes)) {
    return jsonErr(res, 500, "读取上传文件失败");
  }
  if (bytes.size() > kMaxFaviconBytes) return jsonErr(res, 400, "图标文件不能超过 128 KB");
  if (Error err = ValidateFaviconImage(bytes)) return jsonErr(res, 400, err.message());

  // Has to be read before the settings are saved; afterwards this call would give the new address.
  const std::string previous = EffectiveFaviconURL();
  Result<std::string> saved = SaveFaviconFile(bytes);
  if (!saved.ok()) {
    logf("[Favicon] 保存失败: {}", saved.error().message());
    return jsonErr(res, 500, "保存图标失败，请检查 cache 目录权限");
  }
  if (Error err = SaveFaviconSettings(*saved, NextFaviconRevision())) {
    RemoveFaviconFile(*saved);
    logf("[Favicon] 写入配置失败: {}", err.message());
    return jsonErr(res, 500, "保存配置失败：" + err.message());
  }
  // When the new file has the same address as the old one, deleting the old one would delete the
  // icon just saved.
  if (!previous.empty() && previous != *saved) RemoveFaviconFile(previous);
  logAdminAct(app, &req, admin.Username, "api:favicon-upload");
  jsonOK(res, faviconAPIState(), "图标已更新");
}

void apiAdminFaviconClear(App& app, http::Request& req, http::Response& res,
                          const Session& admin) {
  if (req.method != "POST") return jsonErr(res, 405, TLang(lang(req), "api.t055"));
  if (!checkCSRF(app, req, &admin)) return jsonErr(res, 403, TLang(lang(req), "api.t002"));
  const std::string previous = EffectiveFaviconURL();
  // An empty address means no custom icon, and loadSiteFavicon then falls back to the shipped
  // files. The revision is renewed here too.
  if (Error err = SaveFaviconSettings("", NextFaviconRevision())) {
    logf("[Favicon] 清除配置失败: {}", err.message());
    return jsonErr(res, 500, "保存配置失败：" + err.message());
  }
  if (!previous.empty()) RemoveFaviconFile(previous);
  logAdminAct(app, &req, admin.Username, "api:favicon-clear");
  jsonOK(res, faviconAPIState(), "已恢复默认图标");
}

}  // namespace

std::string_view branding_detail::builtinFaviconPNG() { return kBuiltinPNG; }

void ServeFavicon(App&, http::Request& req, http::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") {
    res.setHeader("Allow", "GET, HEAD");
    res.text(405, "method not allowed");
    return;
  }
  Icon icon = loadSiteFavicon();
  res.setHeader("X-Content-Type-Options", "nosniff");
  // Browsers may keep the answer for an hour, so a changed icon can take that long to show at this
  // address.
  res.setHeader("Cache-Control", "public, max-age=3600");
  // The server sends no body for HEAD.
  res.send(200, icon.type, std::move(icon.bytes));
}

void routeAdminFaviconAPI(App& app, http::Request& req, http::Response& res) {
  SessionPtr admin = requireAdmin(app, res, req);
  if (!admin) return;
  std::string_view path = req.path;
  // A single trailing slash is tolerated: "/api/admin/favicon/" reaches the upload, while a
  // doubled one ends in the 404.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path == "/api/admin/favicon" || path == "/api/v1/admin/favicon") {
    return apiAdminFaviconUpload(app, req, res, *admin);
  }
  if (path == "/api/admin/favicon/clear" || path == "/api/v1/admin/favicon/clear") {
    return apiAdminFaviconClear(app, req, res, *admin);
  }
  jsonErr(res, 404, TLang(lang(req), "api.s340"));
}

}  // namespace nb
