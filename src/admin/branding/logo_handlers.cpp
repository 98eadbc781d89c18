/*
 * Serves, uploads and saves the two logo surfaces, site and user. An upload checks the image,
 * writes it to the logo folder under a fixed name for its surface and answers with the address,
 * but leaves the settings alone. The console then submits that address with the other logo fields
 * to the save handler, which writes them to the settings. Serving accepts only the fixed names
 * that an upload can produce, whatever the settings say.
 */
#include <string>
#include <string_view>

#include "admin/audit/audit_log.h"
#include "admin/branding/branding.h"
#include "core/app/json_answer.h"
#include "core/db/settings.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "platform/image/image_header.h"
#include "site/logo/cache_file.h"
#include "site/logo/favicon.h"
#include "site/logo/logo.h"

namespace nb {
namespace {

// The 2 MiB allowed for the image plus 1024 bytes for the rest of the multipart form.
constexpr uint64_t kMaxLogoRequestBytes = 2098176;
constexpr size_t kMaxLogoBytes = 2097152;
// Applies to width and height separately; 8192 itself is still accepted.
constexpr int64_t kMaxLogoSide = 8192;

std::string t(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

// The lower-cased extension of the last path element, from its last ".".
std::string uploadExtension(std::string_view filename) {
  // Both separators are cut because some clients send a full path: "C:\pics\Logo.PNG" gives
  // ".png". A dot in a directory name doesn't count, so "v1.2/logo" gives an empty extension.
  const size_t slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  const size_t dot = filename.rfind('.');
  return dot == std::string_view::npos ? "" : toLower(filename.substr(dot));
}

// A raster image whose size can be read from its header and is sane. SVG (scriptable) never
// passes: its bytes sniff as text, and any "<svg" near the start refuses it outright.
bool isAcceptableLogoImage(std::string_view bytes) {
  // The type comes from the bytes, since the file name and its extension are the client's claim.
  const std::string type = image::sniffImageType(bytes);
  if (type.rfind("image/", 0) != 0 || type.find("svg") != std::string::npos) return false;
  if (LooksLikeSVG(bytes)) return false;
  std::optional<image::Size> size = image::pngJpegGifSize(bytes);
  if (!size) size = image::webpSize(bytes);
  // An image whose size neither reader can find is refused, so the side limit can't be passed
  // over.
  return size && size->width <= kMaxLogoSide && size->height <= kMaxLogoSide;
}

// What differs between the two surfaces; saveSurface does the same work for both.
struct SurfaceForm {
  std::string settings_prefix;  // "" or "user_"
  std::string file_prefix;      // "site_logo." or "user_logo."
  std::string_view bad_address_key;
};

// Stores one surface from the form; false after answering when its image address is refused.
bool saveSurface(const http::Request& req, http::Response& res, const SurfaceForm& f) {
  // The same prefix goes before form fields and settings keys: with "user_" the field
  // user_logo_type is stored under the key user_logo_type.
  const std::string& p = f.settings_prefix;
  // Anything other than "image", a missing field included, is treated as text.
  const bool image = trim(req.FormValue(p + "logo_type")) == "image";
  std::string value = trim(req.FormValue(p + "logo"));
  // Read before UpsertSettings overwrites it, as the cleanup needs the previous address.
  const std::string old_value = GetSetting(p + "logo", "");
  if (image) {
    // An empty result means the address was refused. This return comes before the cleanup and the
    // save, so the surface keeps its files and settings.
    value = NormalizeLogoImageURL(value);
    if (value.empty()) {
      jsonErr(res, 400, t(req, f.bad_address_key));
      return false;
    }
    cleanupUnusedCachedLogos(old_value, value, true, f.file_prefix);
  } else {
    value = utf8Truncate(value, 64);
    // A text logo uses no image file, hence the empty address and false.
    cleanupUnusedCachedLogos(old_value, "", false, f.file_prefix);
  }
  // 28, and 16 for the font, are the fallbacks handed to the parser; its result is then clamped,
  // so what is stored lies within the clamp's range.
  const int64_t icon_size =
      clampLogoIconSize(ParseLogoSizeInt(req.FormValue(p + "logo_icon_size"), 28));
  const int64_t font_size =
      clampLogoFontSize(ParseLogoSizeInt(req.FormValue(p + "logo_font_size"), 16));
  UpsertSettings({
      {p + "logo_type", image ? "image" : "text"},
      {p + "logo", value},
      {p + "logo_icon", NormalizeLogoIcon(req.FormValue(p + "logo_icon"))},
      {p + "logo_icon_color", NormalizeLogoIconColor(req.FormValue(p + "logo_icon_color"))},
      {p + "logo_icon_shape", NormalizeLogoIconShape(req.FormValue(p + "logo_icon_shape"))},
      {p + "logo_icon_size", std::to_string(icon_size)},
      {p + "logo_font_size", std::to_string(font_size)},
      {p + "logo_text_color", NormalizeLogoTextColor(req.FormValue(p + "logo_text_color"))},
  });
  return true;
}

}  // namespace

void serveSiteLogo(App&, http::Request& req, http::Response& res) {
  std::string_view rest = req.path;
  if (rest.rfind(kLogoWebPrefix, 0) == 0) rest.remove_prefix(kLogoWebPrefix.size());
  std::string name = trim(rest);
  const size_t slash = name.rfind('/');
  // Only the last path element is kept, so the name can't lead out of the logo folder:
  // "x/site_logo.png" is looked up as "site_logo.png".
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // The checks use the lower-cased copy, but the file is opened under the name as requested.
  const std::string lower = toLower(name);
  const size_t dot = lower.rfind('.');
  const bool acceptable = !name.empty() && name != "." &&
                          (lower.rfind("site_logo.", 0) == 0 || lower.rfind("user_logo.", 0) == 0) &&
                          dot != std::string::npos && isAllowedLogoExtension(lower.substr(dot));
  if (!acceptable) return res.text(404, "404 page not found");
  res.setHeader("X-Content-Type-Options", "nosniff");
  http::serveFile(req, res, std::string(kLogoFolder) + "/" + name);
}

void apiAdminLogoUpload(App& app, http::Request& req, http::Response& res) {
  SessionPtr admin = requireAdmin(app, res, req);
  if (!admin) return;
  if (req.method != "POST") return jsonErr(res, 405, t(req, "api.t055"));
  if (req.body_bytes > kMaxLogoRequestBytes || req.formParseFailed()) {
    return jsonErr(res, 400, t(req, "api.t080"));
  }
  if (!checkCSRF(app, req, admin.get())) return jsonErr(res, 403, t(req, "api.t002"));
  const http::FilePart* part = req.file("logo");
  if (!part) return jsonErr(res, 400, t(req, "api.t081"));
  const std::string ext = uploadExtension(part->filename);
  if (!isAllowedLogoExtension(ext)) return jsonErr(res, 400, t(req, "api.t082"));
  std::string bytes;
  // One byte above the limit is requested, because readPart truncates silently and an oversized
  // file would otherwise look like one that just fits.
  if (!branding_detail::readPart(*part, kMaxLogoBytes + 1, bytes)) {
    return jsonErr(res, 500, t(req, "api.t083"));
  }
  if (bytes.empty()) return jsonErr(res, 400, t(req, "api.t084"));
  if (bytes.size() > kMaxLogoBytes) return jsonErr(res, 400, t(req, "api.t080"));
  if (!isAcceptableLogoImage(bytes)) return jsonErr(res, 400, t(req, "api.t085"));
  if (ensureCacheFolder(kLogoFolder)) return jsonErr(res, 500, t(req, "api.t086"));

  const std::string surface = toLower(trim(req.FormValue("surface")));
  // Any surface other than "user" means the site logo.
  const std::string prefix = surface == "user" ? "user_logo." : "site_logo.";
  // The prefix already ends in a dot, so the one at the start of ext is dropped: "site_logo." and
  // ".png" give "site_logo.png".
  const std::string name = prefix + ext.substr(1);
  // The new file replaces the old one in a single rename; the surface's other files go after.
  if (writeFileAtomically(std::string(kLogoFolder) + "/" + name, bytes)) {
    return jsonErr(res, 500, t(req, "api.t087"));
  }
  const std::string address = std::string(kLogoWebPrefix) + name;
  // The fixed name holds the extension, so a new PNG doesn't overwrite an earlier site_logo.jpg.
  // This runs only after the write has succeeded, so a failed upload leaves the earlier logo in
  // place.
  cleanupUnusedCachedLogos("", address, true, prefix);
  logAdminAct(app, &req, admin->Username, "api:logo-upload");
  jsonOK(res, Value{{"logo", address}, {"url", address}, {"surface", surface}}, "已上传");
}

// The site surface goes first, and if its address is refused the user surface is not touched.
// saveSurface has answered by then, so a second answer must not follow. The final answer carries
// the site surface only.
void apiAdminLogoSave(App&, http::Request& req, http::Response& res, const Session&) {
  if (req.method != "POST") return jsonErr(res, 405, t(req, "api.t055"));
  if (!saveSurface(req, res, {"", "site_logo.", "admin_appearance.s087"})) return;
  if (!saveSurface(req, res, {"user_", "user_logo.", "admin_appearance.s088"})) return;
  jsonOK(res,
         Value{{"logo_type", GetSetting("logo_type", "text")}, {"logo", GetSettingRaw("logo")}},
         "站点 LOGO 已保存");
}

}  // namespace nb
