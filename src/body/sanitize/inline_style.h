#pragma once
// The style attribute of member HTML.
#include <string>
#include <string_view>

namespace nb::sanitize_detail {

// The declarations of a style value that may stay, as written, joined by ";". Colour
// declarations (color, background, background-color) go so that bodies follow the site theme;
// placement (position, z-index, transform, translate, inset) and lengths in viewport units go
// so that a body cannot lay itself over the page; so do
// declarations that could run script or hide a word from this check (expression(), behaviours
// and bindings, script URLs in url(), CSS escapes, comments, @import). An empty result means
// the attribute is dropped.
std::string scrubInlineStyle(std::string_view style);

}  // namespace nb::sanitize_detail
