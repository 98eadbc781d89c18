// The HTML of ad creatives and the addresses an ad may carry.
#include <string>

#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "site/custom_html/custom_html.h"
#include "site/custom_html/markup_rules.h"

namespace nb {
namespace {

using namespace custom_html_detail;

// Counted after trimming: 512 bytes pass, 513 do not.
constexpr size_t kAdURLMaxBytes = 512;

// The first match decides the message, so a text with both a script tag and an event attribute is
// refused for the script tag.
Error checkAdPatterns(std::string_view html) {
  const Patterns& p = patterns();
  const re2::StringPiece text(html.data(), html.size());
  if (RE2::PartialMatch(text, p.ad_script_tag)) return refusal(kMsgScriptTag);
  if (RE2::PartialMatch(text, p.ad_forbidden_tag)) return refusal(kMsgForbiddenTag);
  if (RE2::PartialMatch(text, p.event_attribute)) return refusal(kMsgEventAttr);
  if (RE2::PartialMatch(text, p.ad_scheme)) return refusal(kMsgAdScheme);
  return validateCustomHTMLResourceURLs(html);
}

// Looks at the start only, so the address must already be trimmed, as plausibleAdURL does.
bool hasUnsafeScheme(std::string_view url) {
  const std::string lower = toLower(url);
  return lower.starts_with("javascript:") || lower.starts_with("data:") ||
         lower.starts_with("vbscript:");
}

bool isAbsoluteWebAddress(std::string_view url) {
  std::optional<detail::ParsedUrl> parsed = detail::ParsedUrl::parse(url);
  if (!parsed) return false;
  const std::string scheme = toLower(parsed->scheme());
  return (scheme == "http" || scheme == "https") && !parsed->host().empty();
}

// The trimmed address when its length and scheme allow it at all.
std::optional<std::string> plausibleAdURL(std::string_view url) {
  std::string trimmed = trim(url);
  if (trimmed.empty() || trimmed.size() > kAdURLMaxBytes || hasUnsafeScheme(trimmed)) {
    return std::nullopt;
  }
  return trimmed;
}

}  // namespace

// The size limit comes before the patterns and the parser, so neither runs on oversized text. What
// is returned is the trimmed input, otherwise unchanged.
Result<std::string> SanitizeAdHTML(std::string_view html) {
  std::string text = trim(html);
  if (text.empty()) return refusal(kMsgEmpty);
  if (Error err = checkSizeAndControlChars(text, kAdHTMLMaxBytes)) return err;
  if (Error err = checkAdPatterns(text)) return err;
  if (Error err = checkParsedMarkup(text, MarkupRules::Ad)) return err;
  return text;
}

// Site paths are settled before the absolute test, which would refuse them. Two dots in a row
// refuse the path wherever they stand, so "/attach/a..b.png" fails as well.
bool ValidAdImageURL(std::string_view url) {
  std::optional<std::string> text = plausibleAdURL(url);
  if (!text) return false;
  if (text->starts_with("/attach/")) return text->find("..") == std::string::npos;
  return isAbsoluteWebAddress(*text);
}

// Has no "/attach/" branch, so a site path that is valid as an image is refused as a link.
bool ValidAdLinkURL(std::string_view url) {
  std::optional<std::string> text = plausibleAdURL(url);
  return text && isAbsoluteWebAddress(*text);
}

}  // namespace nb
