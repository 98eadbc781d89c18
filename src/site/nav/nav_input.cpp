// The checks of what an administrator enters for a navigation entry.
#include <re2/re2.h>

#include <boost/url/parse.hpp>

#include "core/web/text.h"
#include "platform/tmpl/escape.h"
#include "site/nav/nav.h"

namespace nb {
namespace {

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool isAbsoluteWebAddress(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return false;
  const std::string scheme = toLower(parsed->scheme());
  return scheme == "http" || scheme == "https";
}

// The link rules on one reading of the value.
bool acceptableNavTarget(std::string_view url) {
  const std::string lower = toLower(url);
  for (std::string_view scheme : {"javascript:", "data:", "vbscript:"}) {
    if (lower.starts_with(scheme)) return false;
  }
  if (url.find('\\') != std::string_view::npos) return false;
  if (url.find("..") != std::string_view::npos) return false;
  if (url.starts_with("/")) return !url.starts_with("//");
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  return isAbsoluteWebAddress(url);
}

}  // namespace

std::optional<std::string> sanitizeNavURL(std::string_view text) {
  std::string url = trim(text);
  if (url.empty() || url.size() > kNavURLMaxBytes) return std::nullopt;
  // Browsers drop tabs and line breaks inside addresses ("/\n/host" would become "//host"),
  // and a page or script that decodes character references must not find another scheme.
  if (hasControlCharacter(url)) return std::nullopt;
  const std::string decoded = tmpl::detail::decodeEntities(url);
  if (hasControlCharacter(decoded)) return std::nullopt;
  if (!acceptableNavTarget(url) || !acceptableNavTarget(trim(decoded))) return std::nullopt;
  return url;
}

std::optional<std::string> sanitizeNavTitle(std::string_view text) {
  static const RE2 markup_tag("<[^>]*>");
  std::string title(text);
  RE2::GlobalReplace(&title, markup_tag, "");
  title = trimSpace(title);
  if (title.empty()) return std::nullopt;
  if (utf8Length(title) > kNavTitleMaxChars) title = utf8Truncate(title, kNavTitleMaxChars);
  return title;
}

}  // namespace nb
