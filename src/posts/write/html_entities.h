#pragma once
// Character references of HTML text, decoded the way a browser reads them in a page.
#include <string>
#include <string_view>

namespace nb::write_detail {

// Every named and numeric character reference of the text decoded; the text holds no tags
// (a "<" is taken literally). Carriage returns become line feeds.
std::string decodeHTMLEntities(std::string_view text);

}  // namespace nb::write_detail
