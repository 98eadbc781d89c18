#pragma once
// The site and member logos: the normalisers of their settings, the uploaded files under
// ./cache/logo, and the logo and favicon keys of every page's data.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace nb {

constexpr const char* kLogoFolder = "./cache/logo";
constexpr std::string_view kLogoWebPrefix = "/cache/logo/";

// The eight values of one logo surface.
struct LogoSurface {
  std::string type;  // "image" or "text"
  std::string logo;  // image address, or the logo text
  std::string icon;
  std::string icon_color;
  std::string icon_shape;
  int64_t icon_size = 0;
  int64_t font_size = 0;
  std::string text_color;
};

std::string NormalizeLogoIcon(std::string_view text);       // "bx-home", or ""
std::string NormalizeLogoIconColor(std::string_view text);  // "#rrggbb", "#002fa7" by default
std::string NormalizeLogoTextColor(std::string_view text);  // "#rrggbb", or "" (automatic)
std::string NormalizeLogoIconShape(std::string_view text);  // "circle" or "square"
int64_t ParseLogoSizeInt(std::string_view text, int64_t default_value);
int64_t clampLogoIconSize(int64_t size);  // 16..48, 0 or less: 28
int64_t clampLogoFontSize(int64_t size);  // 12..36, 0 or less: 16
// True for "/cache/logo/site_logo.<ext>" or "/cache/logo/user_logo.<ext>".
bool IsSiteLogoURL(std::string_view text);
// An uploaded logo's path or an outside http(s) address ("//" gains "https:"), else "".
std::string NormalizeLogoImageURL(std::string_view text);
// ".png", ".jpg", ".jpeg", ".gif" or ".webp" (lower case) is an allowed logo extension.
bool isAllowedLogoExtension(std::string_view ext);
bool UserLogoConfigured(const LogoSurface& s);
LogoSurface EffectiveUserLogo(const LogoSurface& site, const LogoSurface& user);
LogoSurface loadUserLogoSurfaceRaw();

// Deletes the files of ./cache/logo whose names begin with the prefix.
void removeCachedLogosByPrefix(const std::string& prefix);
// After a save: keeps only the surface's newly chosen upload, or none when it left them.
void cleanupUnusedCachedLogos(const std::string& old_value, const std::string& new_value,
                              bool new_is_image, std::string prefix);

// Adds LogoType, LogoURL, LogoText … UserLogo… and Favicon… to the page data, from its
// SiteName and the logo settings. Does nothing when data is not an object.
void injectLogoData(Value& data);

}  // namespace nb
