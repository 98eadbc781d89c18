#pragma once
// A quick way through the sanitiser for the HTML most bodies hold: well-nested elements from the
// allow-list, text with the common character references, and tables, lists and paragraphs in
// the shapes the Markdown renderer and the rich editor write. For such text the HTML5 tree is
// exactly the nesting of the tags, so it can be written out while reading, with the same
// allow-list and escaping as the full parse and byte for byte the same result.
#include <optional>
#include <string>
#include <string_view>

namespace nb::sanitize_detail {

// The cleaned HTML, or nullopt when the text holds anything beyond that (comments, an unknown
// element, an end tag out of order, a reference outside the common ones, controls or invalid
// UTF-8, a construct where the parser would close or move elements itself); the caller then
// runs the full parse.
std::optional<std::string> sanitizeSimpleHTML(std::string_view html);

}  // namespace nb::sanitize_detail
