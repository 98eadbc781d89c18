#pragma once
// Cleaning of member-written HTML before it is embedded in a page. The text is parsed as HTML5
// and rebuilt from an allow-list of elements and attributes, so whatever is not known to be safe
// never reaches the page. Pure functions, safe to call from many threads at once.
#include <string>
#include <string_view>

namespace nb {

// Safe HTML of a rich-editor body (or of Markdown output that still carries the author's raw
// HTML). Video and audio elements become the house player, colours are dropped so the body
// follows the site theme, and unsafe URLs become "#". Empty or all-white-space input gives "".
std::string SanitizeRichHTML(std::string_view html);

// The source of a video or audio player in its standard form: "/attach/..." as it is,
// "//host/..." with "https:" in front, otherwise an absolute http(s) URL without user
// information. Returns the empty string when the source is refused.
std::string NormalizeMediaSrc(std::string_view src);

}  // namespace nb
