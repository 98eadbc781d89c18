/*
 * Checks uploaded icon bytes, stores them under a fresh name and builds the link that pages use. A
 * save runs through separate calls: validate the bytes, write the file, then store its web path
 * with a new revision. Web paths pass through one sanitiser when settings are read or written and
 * before a path becomes a disk path. The file writer checks for empty input but not for format or
 * dimensions, so validation has to come before it.
 */
#include "site/logo/favicon.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/image/image_header.h"
#include "site/logo/cache_file.h"

namespace nb {
namespace {

// This prefix and kFolder name the same place, as a URL and on disk. FaviconAbsPath swaps one for
// the other, so they must change together.
constexpr std::string_view kWebPrefix = "/cache/favicon/";
constexpr const char* kFolder = "./cache/favicon";
constexpr int64_t kMinSide = 16;
constexpr int64_t kMaxSide = 256;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? "" : toLower(name.substr(dot));
}

bool isICO(std::string_view b) {
  // The length 4 is given explicitly because the literal begins with a zero byte and would
  // otherwise count as empty.
  return b.size() >= 6 && b.substr(0, 4) == std::string_view("\x00\x00\x01\x00", 4);
}

Result<image::Size> faviconImageDimensions(std::string_view b) {
  // Bytes with an ICO header are settled here: when their size cannot be read the answer is an
  // error, and the other readers are not tried.
  if (isICO(b)) {
    if (auto size = image::icoSize(b)) return *size;
    return Error("无效的 ICO 文件");
  }
  if (auto size = image::pngJpegGifSize(b)) return *size;
  if (auto size = image::webpExtendedSize(b)) return *size;
  return Error("无法识别图标尺寸，请使用 ICO、PNG、JPG、GIF 或 WEBP");
}

}  // namespace

// Accepts a single file name directly below the prefix with a listed extension. The extension is
// compared in lower case but the path keeps its own: "/cache/favicon/a.PNG" comes back unchanged,
// while "/cache/favicon/x/a.png" gives "".
std::string sanitizeFaviconWebPath(std::string_view web_path) {
  const std::string path = trim(web_path);
  if (!startsWith(path, kWebPrefix)) return "";
  const std::string_view name = std::string_view(path).substr(kWebPrefix.size());
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return "";
  }
  const std::string ext = extensionOf(name);
  for (const char* ok : {".jpg", ".png", ".gif", ".ico", ".jpeg", ".webp"}) {
    if (ext == ok) return path;
  }
  return "";
}

std::string EffectiveFaviconURL() { return sanitizeFaviconWebPath(GetSetting("favicon_url", "")); }

int64_t EffectiveFaviconRevision() {
  const std::string raw = trim(GetSetting("favicon_revision", ""));
  // Eighteen digits always fit in int64_t, so the loop below cannot overflow. Signs and other
  // non-digits also give 0, which counts as no revision.
  if (raw.empty() || raw.size() > 18) return 0;
  int64_t value = 0;
  for (char c : raw) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Keeps the revision strictly rising even when the clock stands still or steps back, so the "?v="
// part of the link changes and browsers fetch the new icon. With 1000 stored and a clock of 990,
// the result is 1001.
int64_t NextFaviconRevision() {
  const int64_t current = EffectiveFaviconRevision();
  const int64_t t = now();
  return current >= t ? current + 1 : t;
}

std::string FaviconPublicHref() {
  const int64_t rev = EffectiveFaviconRevision();
  return rev <= 0 ? "/favicon.ico" : fmt::format("/favicon.ico?v={}", rev);
}

std::pair<std::string, std::string> FaviconHrefForHTML() {
  const std::string url = EffectiveFaviconURL();
  // Without a usable stored path the type is the ICO one, and the link stays the same route in
  // both cases.
  return {FaviconPublicHref(), url.empty() ? "image/x-icon" : FaviconMIMEForPath(url)};
}

std::string FaviconMIMEForPath(std::string_view path) {
  const std::string ext = extensionOf(path);
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  return "image/x-icon";
}

// Sanitises again, so a name with a slash or ".." never reaches the disk path, which
// RemoveFaviconFile hands to unlink.
std::string FaviconAbsPath(std::string_view web_path) {
  const std::string path = sanitizeFaviconWebPath(web_path);
  if (path.empty()) return "";
  return std::string(kFolder) + "/" + path.substr(kWebPrefix.size());
}

Result<std::string> SaveFaviconFile(std::string_view bytes) {
  if (bytes.empty()) return Error("上传文件为空");
  if (Error err = ensureCacheFolder(kFolder)) {
    return Error(fmt::format("创建图标目录失败: {}", err.message()));
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The extension comes from the bytes, not from an uploaded name. A time-based name leaves the
  // previous icon in place, so removing that one is a separate RemoveFaviconFile call.
  const std::string name = fmt::format("favicon_{}{}", nanos, DetectFaviconExtension(bytes));
  if (Error err = writeFileAtomically(std::string(kFolder) + "/" + name, bytes)) {
    return Error(fmt::format("保存图标失败: {}", err.message()));
  }
  return std::string(kWebPrefix) + name;
}

void RemoveFaviconFile(std::string_view web_path) {
  const std::string abs = FaviconAbsPath(web_path);
  // An invalid path deletes nothing, and a failed unlink, such as for a file already gone, is
  // ignored.
  if (!abs.empty()) ::unlink(abs.c_str());
}

Error SaveFaviconSettings(std::string_view web_path, int64_t revision) {
  if (!DB()) return Error("数据库未就绪");
  // One transaction: the path and the revision change together or not at all.
  return UpsertSettings({{"favicon_url", sanitizeFaviconWebPath(web_path)},
                         {"favicon_revision", std::to_string(revision)}});
}

bool LooksLikeSVG(std::string_view bytes) {
  // Searches the first 4096 bytes in lower case, so "<SVG" after an XML prologue is found too. A
  // tag further in is not seen.
  return toLower(bytes.substr(0, 4096)).find("<svg") != std::string::npos;
}

// Compares signatures at the start of the data; the rest of the image is not examined. The length
// tests keep b.substr(8, 4) within the data, since substr throws when its start lies past the end.
bool IsFaviconBytes(std::string_view b) {
  if (b.size() < 4) return false;
  if (isICO(b)) return true;
  if (b.size() >= 8 && startsWith(b, "\x89PNG")) return true;
  if (startsWith(b, "\xFF\xD8")) return true;
  if (b.size() >= 6 && (startsWith(b, "GIF87a") || startsWith(b, "GIF89a"))) return true;
  return b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP";
}

// Uses the same signatures as IsFaviconBytes, so a format added to one belongs in the other. Its
// results are all on the list in sanitizeFaviconWebPath; an extension missing there would make the
// saved path read back as "".
std::string DetectFaviconExtension(std::string_view b) {
  if (b.size() >= 4) {
    if (isICO(b)) return ".ico";
    if (b.size() >= 8 && startsWith(b, "\x89PNG")) return ".png";
    if (startsWith(b, "\xFF\xD8")) return ".jpg";
    if (b.size() >= 6 && (startsWith(b, "GIF87a") || startsWith(b, "GIF89a"))) return ".gif";
    if (b.size() >= 12 && startsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return ".webp";
  }
  return ".ico";
}

// Runs the cheap checks before the header is parsed. The byte limit of 131072 is shown as 128 KB,
// and a file of exactly that size passes.
Error ValidateFaviconImage(std::string_view bytes) {
  if (bytes.empty()) return Error("上传文件为空");
  if (bytes.size() > kMaxFaviconBytes) {
    return Error(fmt::format("图标文件不能超过 {} KB", kMaxFaviconBytes / 1024));
  }
  if (LooksLikeSVG(bytes) || !IsFaviconBytes(bytes)) {
    return Error("仅支持 ICO、PNG、JPG、GIF、WEBP 格式的图标（不支持 SVG）");
  }
  Result<image::Size> size = faviconImageDimensions(bytes);
  if (!size.ok()) return size.error();
  const int64_t w = size->width, h = size->height;
  // Either side alone can fail the image: 16×16 and 256×256 pass, 15×200 is too small and 32×257
  // too large.
  if (w < kMinSide || h < kMinSide) {
    return Error(fmt::format("图标尺寸过小（至少 {}×{} 像素，当前 {}×{}）", kMinSide, kMinSide, w, h));
  }
  if (w > kMaxSide || h > kMaxSide) {
    return Error(fmt::format("图标尺寸过大（最大 {}×{} 像素，当前 {}×{}）", kMaxSide, kMaxSide, w, h));
  }
  return {};
}

}  // namespace nb
