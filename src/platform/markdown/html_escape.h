#pragma once
// Escaping helpers of the Markdown renderer.
#include <string>
#include <string_view>

namespace nb::markdown::detail {

// Writes &, <, >, " and ' as entities.
void appendEscapedHTML(std::string& out, std::string_view text);

// Percent-encodes every byte outside the URL characters; an existing %XX stays as written
// and '&' becomes "&amp;", so the result fits in a double-quoted attribute.
void appendEscapedURL(std::string& out, std::string_view url);

// The code point of a numeric character reference such as "&#65;" or "&#x41;", or -1.
long decodeNumericEntity(std::string_view entity);

}  // namespace nb::markdown::detail
