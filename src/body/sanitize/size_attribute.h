#pragma once
// The size attributes of member HTML (width, height, border, cellpadding …), held to the same
// bounds as the style properties they stand for.
#include <string_view>

namespace nb::sanitize_detail {

// Whether a browser reads `value` of the size attribute `name` as a size within its bound:
// width, height and a rule's size within the column (1152px or 100%), border and cellspacing
// within 16px, cellpadding, hspace and vspace within 160px. Only plain values pass: digits with
// an optional fraction, then "%" or "px", white space around them.
bool isSizeAttributeWithin(std::string_view name, std::string_view value);

}  // namespace nb::sanitize_detail
