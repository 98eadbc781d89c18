#pragma once
// The style attribute of member HTML.
#include <string>
#include <string_view>

namespace nb::sanitize_detail {

// The declarations of a style value that may stay, as written, joined by ";". Only properties
// on an allow-list stay, each with a value of the shape and size it allows: text styling,
// border and background decoration without addresses, small non-negative spacing, sizes no
// larger than the page's column, and font sizes that cannot grow with nesting. Everything else
// goes: colour declarations (color, background, background-color, so that bodies follow the
// site theme), placement and transforms, zoom, viewport units, negative margins, and any value
// this check cannot read plainly. An empty result means the attribute is dropped.
std::string scrubInlineStyle(std::string_view style);

}  // namespace nb::sanitize_detail
