#pragma once
// Checks of the HTML an administrator adds to every page's head and footer. Until the
// markup checks exist, any non-blank text is refused, so pages leave it out.
#include <string_view>

#include "platform/base/error.h"

namespace nb {

// The trimmed text when it may go into the page unescaped; "" for a blank text.
Result<std::string> SanitizeCustomMetaHTML(std::string_view html);
Result<std::string> SanitizeCustomFooterHTML(std::string_view html);

}  // namespace nb
