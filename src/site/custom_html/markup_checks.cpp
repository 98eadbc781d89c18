// The steps shared by the head and footer checks.
#include <string>

#include "site/custom_html/custom_html.h"
#include "site/custom_html/markup_rules.h"

namespace nb {

using namespace custom_html_detail;

// FindAndConsume moves input past each match, so the loop visits the values in order and ends when
// none is left or one is refused.
Error validateCustomHTMLResourceURLs(std::string_view html) {
  re2::StringPiece input(html.data(), html.size());
  std::string value;
  while (RE2::FindAndConsume(&input, patterns().resource_attribute, &value)) {
    if (!resourceValueAllowed(value)) return refusal(kMsgResourceURL);
  }
  return Error();
}

// The order of the steps fixes which message a text with several findings gets; checkParsedMarkup
// reports in the same order.
Error validateCustomHTMLMarkup(std::string_view html) {
  const Patterns& p = patterns();
  const re2::StringPiece text(html.data(), html.size());
  if (RE2::PartialMatch(text, p.custom_forbidden_tag)) return refusal(kMsgForbiddenTag);
  if (RE2::PartialMatch(text, p.event_attribute)) return refusal(kMsgEventAttr);
  if (RE2::PartialMatch(text, p.custom_scheme)) return refusal(kMsgCustomScheme);
  if (RE2::PartialMatch(text, p.data_html)) return refusal(kMsgDataHTML);
  return validateCustomHTMLResourceURLs(html);
}

// The size is tested first, so the patterns do not run over text beyond the limit.
Error validateCustomHTMLCommon(std::string_view html, size_t max_bytes) {
  if (html.empty()) return Error();
  if (Error err = checkSizeAndControlChars(html, max_bytes)) return err;
  return validateCustomHTMLMarkup(html);
}

}  // namespace nb
