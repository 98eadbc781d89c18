// Member HTML is parsed the way a browser parses it and written out again from the allow-list,
// so nothing of the input reaches the page unless it is known to be safe: elements that are not
// allowed lose their tags, attributes that are not allowed are dropped, addresses are judged
// after entity decoding, and every text and attribute value is escaped again.
#include <optional>
#include <string>
#include <string_view>

#include "body/sanitize/html_fragment.h"
#include "body/sanitize/html_output.h"
#include "body/sanitize/parse_guard.h"
#include "body/sanitize/sanitize.h"
#include "body/sanitize/simple_html.h"
#include "body/sanitize/tree_writer.h"
#include "core/web/text.h"

namespace nb {

std::string SanitizeRichHTML(std::string_view html) {
  std::string trimmed = trimSpace(html);
  if (trimmed.empty()) return "";
  if (std::optional<std::string> simple = sanitize_detail::sanitizeSimpleHTML(trimmed)) {
    return std::move(*simple);
  }
  std::string prepared = sanitize_detail::prepareForParser(trimmed);
  sanitize_detail::HTMLFragment fragment;
  if (!fragment.parse(prepared)) {
    // Markup built to exhaust the parser is shown as the text it is.
    std::string text;
    sanitize_detail::appendEscaped(text, trimmed);
    return text;
  }
  return sanitize_detail::writeSanitizedTree(fragment.nodes());
}

}  // namespace nb
