// The checks an edited site page passes before its overlay is written.
#include <fmt/format.h>
#include <re2/re2.h>

#include "core/web/text.h"
#include "site/pages/public_pages.h"

namespace nb {
namespace {

// Each pattern keeps obviously active content out of stored pages; the page view still runs
// the body through the shared sanitiser.
Error validatePublicPageBodyHTML(std::string_view body) {
  if (body.empty()) return {};
  static const RE2 forbidden_tag(
      R"((?is)<\s*/?\s*(script|iframe|object|embed|form|base|svg|math|html|head|body)\b)");
  static const RE2 event_attribute(R"((?i)\bon[a-z]+\s*=)");
  static const RE2 script_protocol(R"((?i)(javascript|vbscript)\s*:)");
  static const RE2 html_data_url(R"((?i)data\s*:\s*text/html)");
  if (RE2::PartialMatch(body, forbidden_tag)) return Error("forbidden HTML tags are not allowed");
  if (RE2::PartialMatch(body, event_attribute)) {
    return Error("inline event attributes are not allowed");
  }
  if (RE2::PartialMatch(body, script_protocol)) {
    return Error("javascript:/vbscript: protocols are not allowed");
  }
  if (RE2::PartialMatch(body, html_data_url)) return Error("data:text/html is not allowed");
  return {};
}

}  // namespace

Result<SanitizedPublicPage> SanitizePublicPageHTML(std::string_view title, std::string_view body) {
  SanitizedPublicPage page{trimSpace(title), trimSpace(body)};
  if (utf8Length(page.title) > kPublicPageTitleMaxChars) {
    return Error(fmt::format("page title exceeds {} characters", kPublicPageTitleMaxChars));
  }
  if (page.body.size() > kPublicPageBodyMaxBytes) {
    return Error(fmt::format("page body exceeds max length ({} bytes)", kPublicPageBodyMaxBytes));
  }
  if (page.title.find('\0') != std::string::npos || page.body.find('\0') != std::string::npos) {
    return Error("illegal control characters are not allowed");
  }
  if (Error err = validatePublicPageBodyHTML(page.body)) return err;
  return page;
}

}  // namespace nb
