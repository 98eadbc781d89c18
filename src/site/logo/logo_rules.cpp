/*
 * Normalises logo settings, decides which surface the member area shows and deletes uploaded logo
 * files that are no longer used. Most normalisers answer bad input with a default or an empty
 * string instead of an error, so callers can pass settings straight through. The raw member loader
 * is the exception: it keeps blanks, because UserLogoConfigured reads a blank as "not set". File
 * clean-up relies on the same path rule that decides whether an address is an uploaded logo.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <vector>

#include "core/db/settings.h"
#include "core/web/text.h"
#include "site/logo/logo.h"

namespace nb {
namespace {

constexpr const char* kDefaultIconColor = "#002fa7";

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::vector<std::string> splitWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word
      // starts.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// "^bx[sl]?-[a-z0-9-]+$"
bool isIconClass(std::string_view s) {
  if (!startsWith(s, "bx")) return false;
  // Index 2 is just past "bx". For "bxs-home" the optional letter moves it to 3, the dash is
  // checked there and the name starts at 4. "bxs" and "bx-" fail because nothing follows.
  size_t i = 2;
  if (i < s.size() && (s[i] == 's' || s[i] == 'l')) ++i;
  if (i >= s.size() || s[i] != '-') return false;
  ++i;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// "#abc" or "#aabbcc" in lower case, or "" when the text is no such colour.
std::string hexColor(std::string_view text) {
  std::string c = trim(text);
  if (c.empty()) return "";
  if (c.front() != '#') c.insert(c.begin(), '#');
  // Lengths include the "#", which may be missing from the input: "abc" becomes "#abc" and passes
  // at 4, while "12345" becomes 6 characters and is refused.
  if (c.size() != 4 && c.size() != 7) return "";
  for (size_t i = 1; i < c.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(c[i]))) return "";
  }
  // Doubles each digit of the short form, so "#1af" becomes "#11aaff" and callers always get six
  // digits.
  if (c.size() == 4) c = {'#', c[1], c[1], c[2], c[2], c[3], c[3]};
  return toLower(c);
}

int64_t clampSize(int64_t v, int64_t def, int64_t lo, int64_t hi) {
  // Zero and negative values mean "not set" and take the default, not the lower bound. For the
  // icon size, 0 gives 28 but 5 gives 16.
  if (v <= 0) return def;
  return v < lo ? lo : (v > hi ? hi : v);
}

std::string extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? "" : toLower(name.substr(dot));
}

// Deletes the files (not folders) of the logo folder that begin with the prefix, except `keep`.
void removeLogoFilesExcept(const std::string& prefix, const std::string& keep) {
  DIR* dir = ::opendir(kLogoFolder);
  if (!dir) return;
  // Paths are collected first and deleted after closedir, so the folder does not change while
  // readdir is walking it.
  std::vector<std::string> doomed;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!startsWith(name, prefix) || name == keep) continue;
    const std::string path = std::string(kLogoFolder) + "/" + name;
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link to a folder counts as a file here and
    // unlink removes just the link.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) doomed.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : doomed) ::unlink(path.c_str());
}

}  // namespace

// The last word decides: "bx bx-home" gives "bx-home", but "bx-home big" gives "" because "big" is
// no icon class.
std::string NormalizeLogoIcon(std::string_view text) {
  const std::vector<std::string> words = splitWords(toLower(trim(text)));
  if (words.empty()) return "";
  std::string pick = words.back();
  if (words.size() == 2 && words[0] == "bx") pick = words[1];
  return isIconClass(pick) ? pick : "";
}

// Text that is no hex colour, such as "red", gives the default. The text colour has no such
// default, so there "" survives and means automatic.
std::string NormalizeLogoIconColor(std::string_view text) {
  std::string c = hexColor(text);
  return c.empty() ? kDefaultIconColor : c;
}

std::string NormalizeLogoTextColor(std::string_view text) { return hexColor(text); }

std::string NormalizeLogoIconShape(std::string_view text) {
  return toLower(trim(text)) == "circle" ? "circle" : "square";
}

int64_t ParseLogoSizeInt(std::string_view text, int64_t default_value) {
  const std::string t = trim(text);
  int64_t v = 0;
  const char* end = t.data() + t.size();
  // from_chars does not accept a leading plus, so it is stepped over. The whole text must be
  // consumed: "+20" gives 20, while "20px" and a number too large for int64_t give the default.
  // "-5" is returned as it is and left to the clamp functions.
  auto [p, ec] = std::from_chars(t.data() + (!t.empty() && t[0] == '+' ? 1 : 0), end, v);
  if (t.empty() || ec != std::errc() || p != end) return default_value;
  return v;
}

int64_t clampLogoIconSize(int64_t size) { return clampSize(size, 28, 16, 48); }
int64_t clampLogoFontSize(int64_t size) { return clampSize(size, 16, 12, 36); }

bool isAllowedLogoExtension(std::string_view ext) {
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp";
}

bool IsSiteLogoURL(std::string_view text) {
  const std::string t = trim(text);
  if (!startsWith(t, kLogoWebPrefix)) return false;
  const std::string_view rest = std::string_view(t).substr(kLogoWebPrefix.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos ||
      rest.find("..") != std::string_view::npos) {
    return false;
  }
  // The file name is matched in any case, but the folder prefix must match exactly. The extension
  // is taken from the last dot, so "site_logo.2.png" passes.
  const std::string lower = toLower(rest);
  if (!startsWith(lower, "site_logo.") && !startsWith(lower, "user_logo.")) return false;
  return isAllowedLogoExtension(extensionOf(rest));
}

std::string NormalizeLogoImageURL(std::string_view text) {
  std::string t = trim(text);
  if (t.empty() || t.size() > 512 || t.find_first_of(" \t\r\n") != std::string::npos ||
      t.find("..") != std::string::npos) {
    return "";
  }
  // A path below the logo folder must be an uploaded logo. Other site paths such as "/img/a.png"
  // reach the end and give "".
  if (startsWith(t, kLogoWebPrefix)) return IsSiteLogoURL(t) ? t : "";
  // The 512-byte limit was tested before this, so the result can be up to 518 bytes long.
  if (startsWith(t, "//")) t = "https:" + t;
  const std::string lower = toLower(t);
  if (startsWith(lower, "https://") || startsWith(lower, "http://")) return t;
  return "";
}

// One non-blank text or positive size is enough to count as configured.
bool UserLogoConfigured(const LogoSurface& s) {
  for (const std::string* v : {&s.type, &s.logo, &s.icon, &s.icon_color, &s.icon_shape,
                               &s.text_color}) {
    if (!trim(*v).empty()) return true;
  }
  return s.icon_size > 0 || s.font_size > 0;
}

LogoSurface EffectiveUserLogo(const LogoSurface& site, const LogoSurface& user) {
  // One surface is taken whole and fields are not mixed. A member surface with just an icon colour
  // set therefore gets an empty logo and type "text", not the site's logo.
  const LogoSurface& src = UserLogoConfigured(user) ? user : site;
  LogoSurface out;
  out.type = trim(src.type) == "image" ? "image" : "text";
  out.logo = trim(src.logo);
  out.icon = NormalizeLogoIcon(src.icon);
  out.icon_color = NormalizeLogoIconColor(src.icon_color);
  out.icon_shape = NormalizeLogoIconShape(src.icon_shape);
  out.icon_size = clampLogoIconSize(src.icon_size);
  out.font_size = clampLogoFontSize(src.font_size);
  out.text_color = NormalizeLogoTextColor(src.text_color);
  return out;
}

// Nothing is normalised here and sizes default to 0. Filling in defaults such as "square" or 28
// would make an untouched surface look configured.
LogoSurface loadUserLogoSurfaceRaw() {
  LogoSurface s;
  s.type = GetSetting("user_logo_type", "");
  s.logo = GetSetting("user_logo", "");
  s.icon = GetSetting("user_logo_icon", "");
  s.icon_color = GetSetting("user_logo_icon_color", "");
  s.icon_shape = GetSetting("user_logo_icon_shape", "");
  s.icon_size = ParseLogoSizeInt(GetSetting("user_logo_icon_size", ""), 0);
  s.font_size = ParseLogoSizeInt(GetSetting("user_logo_font_size", ""), 0);
  s.text_color = GetSetting("user_logo_text_color", "");
  return s;
}

void removeCachedLogosByPrefix(const std::string& prefix) { removeLogoFilesExcept(prefix, ""); }

// A newly chosen upload wins: moving from site_logo.png to site_logo.webp deletes the first and
// keeps the second. Otherwise files go only when the old value was an upload, so switching between
// outside addresses deletes nothing.
void cleanupUnusedCachedLogos(const std::string& old_value, const std::string& new_value,
                              bool new_is_image, std::string prefix) {
  if (prefix.empty()) prefix = "site_logo.";
  if (new_is_image && IsSiteLogoURL(new_value)) {
    // The cut is within range because IsSiteLogoURL has just confirmed that the trimmed value
    // starts with the prefix. The remaining name must match the file on disk exactly, including
    // case, to be kept.
    return removeLogoFilesExcept(prefix, trim(new_value).substr(kLogoWebPrefix.size()));
  }
  if (IsSiteLogoURL(old_value)) removeCachedLogosByPrefix(prefix);
}

}  // namespace nb
