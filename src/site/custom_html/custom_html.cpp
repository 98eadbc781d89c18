/*
 * Answers the head and footer checks without examining markup: blank text gives an empty string,
 * anything else an error.
 */
#include "site/custom_html/custom_html.h"

#include "core/web/text.h"

namespace nb {
namespace {

Result<std::string> refuseUnlessBlank(std::string_view html) {
  if (trim(html).empty()) return std::string();
  return Error("自定义 HTML 暂不支持");
}

}  // namespace

Result<std::string> SanitizeCustomMetaHTML(std::string_view html) {
  return refuseUnlessBlank(html);
}

Result<std::string> SanitizeCustomFooterHTML(std::string_view html) {
  return refuseUnlessBlank(html);
}

}  // namespace nb
