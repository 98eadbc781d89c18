/*
 * Holds the compiled patterns and the small tests that the text checks and the parser-based checks
 * share. Both sides read the patterns through patterns() and build their errors with refusal, so a
 * rule and its message stay the same in either look.
 */
#include "site/custom_html/markup_rules.h"

#include <fmt/format.h>

#include "core/web/text.h"

namespace nb::custom_html_detail {
namespace {

// Designated initialisers must follow the order in which Patterns declares its fields.
const Patterns kPatterns{
    .ad_script_tag{R"((?is)<\s*/?\s*script\b)"},
    .ad_forbidden_tag{
        R"((?is)<\s*/?\s*(iframe|object|embed|applet|form|base|svg|math|link|meta|html|head|body|style)\b)"},
    .event_attribute{R"((?i)\bon[a-z]+\s*=)"},
    .ad_scheme{R"((?i)(javascript|vbscript|data)\s*:)"},
    .custom_forbidden_tag{
        R"((?is)<\s*/?\s*(html|head|body|iframe|object|embed|applet|form|base|svg|math)\b)"},
    .custom_scheme{R"((?i)(javascript|vbscript)\s*:)"},
    .data_html{R"((?i)data\s*:\s*text/html)"},
    .resource_attribute{R"((?i)\b(?:src|href)\s*=\s*["']([^"']+)["'])"},
    .any_tag{R"((?is)<[^>]+>)"},
    .comment{R"((?s)<!--.*?-->)"},
    .head_tag{R"((?is)^<\s*(meta|link)\b)"},
    .script_element{R"((?is)(<script\b[^>]*>)(.*?)(</script>))"},
};

}  // namespace

const Patterns& patterns() { return kPatterns; }

Error refusal(std::string_view message) { return Error(std::string(message)); }

Error sizeLimitError(size_t limit) {
  return Error(fmt::format("内容超过长度上限（{} 字符）", limit));
}

// A text of exactly max_bytes passes; the size decides before a NUL byte does.
Error checkSizeAndControlChars(std::string_view text, size_t max_bytes) {
  if (text.size() > max_bytes) return sizeLimitError(max_bytes);
  if (text.find('\0') != std::string_view::npos) return refusal(kMsgControlChar);
  return Error();
}

bool resourceValueAllowed(std::string_view value) {
  const std::string v = toLower(trim(value));
  return v.empty() || v.starts_with("#") || v.starts_with("http://") || v.starts_with("https://") ||
         v.starts_with("//") || v.starts_with("/");
}

}  // namespace nb::custom_html_detail
