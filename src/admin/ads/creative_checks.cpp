// The checks of what an administrator types into an ad: its title and its addresses.
#include <re2/re2.h>

#include <string>

#include "admin/ads/ads_admin.h"
#include "core/web/text.h"
#include "posts/write/html_entities.h"
#include "site/custom_html/custom_html.h"

namespace nb {
namespace {

// What a browser reads from the address inside a page: references decoded, and every control
// character gone (browsers drop tabs and line breaks from addresses and trim the others).
std::string asReadInPage(std::string_view url) {
  const std::string decoded = write_detail::decodeHTMLEntities(trim(url));
  std::string out;
  out.reserve(decoded.size());
  for (char c : decoded) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  return trim(out);
}

}  // namespace

bool adLinkAllowed(std::string_view url) {
  return ValidAdLinkURL(url) && ValidAdLinkURL(asReadInPage(url));
}

bool adImageAllowed(std::string_view url) {
  return ValidAdImageURL(url) && ValidAdImageURL(asReadInPage(url));
}

std::string adPlainTitle(std::string_view title) {
  static const RE2 tag("<[^>]*>");
  std::string text(title);
  RE2::GlobalReplace(&text, tag, "");
  return trimSpace(write_detail::decodeHTMLEntities(text));
}

}  // namespace nb
