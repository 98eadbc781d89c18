#pragma once
// The site icon: format and size checks of an uploaded icon, its file under ./cache/favicon,
// and the two settings that point at it ("favicon_url", "favicon_revision").
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace nb {

constexpr size_t kMaxFaviconBytes = 131072;

// The stored icon's web path when it is a valid "/cache/favicon/<file>" path, else "".
std::string EffectiveFaviconURL();
int64_t EffectiveFaviconRevision();
// now(), or the current revision + 1 when that is not below now().
int64_t NextFaviconRevision();
// "/favicon.ico", or "/favicon.ico?v=<revision>" once a revision exists.
std::string FaviconPublicHref();
// The page's icon link and its content type.
std::pair<std::string, std::string> FaviconHrefForHTML();
std::string FaviconMIMEForPath(std::string_view path);
// ./cache/favicon/<file> for a valid web path, else "".
std::string FaviconAbsPath(std::string_view web_path);
// Writes a new icon file; answers its web path.
Result<std::string> SaveFaviconFile(std::string_view bytes);
void RemoveFaviconFile(std::string_view web_path);
// Stores both settings together (an invalid path is stored as "").
Error SaveFaviconSettings(std::string_view web_path, int64_t revision);

bool LooksLikeSVG(std::string_view bytes);
bool IsFaviconBytes(std::string_view bytes);
std::string DetectFaviconExtension(std::string_view bytes);
// Empty, size, format (SVG refused), readable dimensions, 16..256 pixels per side.
Error ValidateFaviconImage(std::string_view bytes);

std::string sanitizeFaviconWebPath(std::string_view web_path);

}  // namespace nb
