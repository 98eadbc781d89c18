/*
 * Reduces an address to the form a browser parses, then judges it by its scheme. Both public
 * checks work on that reduced copy. In isSafeURL an address without a scheme passes, "data" goes
 * on to the image check, and any other scheme must be in the list.
 */
#include "body/sanitize/url_check.h"

#include <array>
#include <string>

#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

constexpr std::array<std::string_view, 6> kSafeSchemes = {"http",   "https", "ftp",
                                                          "mailto", "tel",   "magnet"};
constexpr std::array<std::string_view, 5> kImageDataTypes = {
    "data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif", "data:image/webp"};

// Without the cast, bytes above 0x7F would be negative where char is signed, and UTF-8 text at the
// ends would be stripped as controls.
bool isC0ControlOrSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool isTabOrNewline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) {
  return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The address as a browser's URL parser sees it before it looks for a scheme.
std::string browserView(std::string_view url) {
  while (!url.empty() && isC0ControlOrSpace(url.front())) url.remove_prefix(1);
  while (!url.empty() && isC0ControlOrSpace(url.back())) url.remove_suffix(1);
  std::string view;
  view.reserve(url.size());
  for (char c : url) {
    // Dropped in the middle too: "ht", a line feed and "tp:" become "http:".
    if (!isTabOrNewline(c)) view.push_back(c);
  }
  return view;
}

// The lower-cased scheme, or "" for a relative address.
std::string schemeOf(std::string_view url) {
  if (url.empty() || !isAsciiAlpha(url.front())) return "";
  for (size_t i = 1; i < url.size(); ++i) {
    if (url[i] == ':') return toLower(url.substr(0, i));
    // In "a/b:c" the slash comes before the colon, so the address is relative.
    if (!isSchemeChar(url[i])) return "";
  }
  return "";
}

bool isImageDataView(std::string_view view) {
  // The longest type has 15 characters and one more is needed for the separator, so 32 are enough
  // and a long embedded image is not copied whole.
  std::string lower = toLower(view.substr(0, 32));
  for (std::string_view type : kImageDataTypes) {
    // The size test keeps the index below in range; "data:image/png" with nothing after it fails.
    if (lower.starts_with(type) && lower.size() > type.size() &&
        (lower[type.size()] == ';' || lower[type.size()] == ',')) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool isImageDataURL(std::string_view url) { return isImageDataView(browserView(url)); }

bool isSafeURL(std::string_view url) {
  std::string view = browserView(url);
  std::string scheme = schemeOf(view);
  if (scheme.empty()) return true;
  if (scheme == "data") return isImageDataView(view);
  for (std::string_view safe : kSafeSchemes) {
    if (scheme == safe) return true;
  }
  return false;
}

}  // namespace nb::sanitize_detail
