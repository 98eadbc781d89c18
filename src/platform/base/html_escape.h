#pragma once
// HTML escaping: &, <, >, " and ' become "&amp;", "&lt;", "&gt;", "&#34;" and "&#39;".
#include <string>
#include <string_view>

namespace nb {

void appendEscapedHTML(std::string& out, std::string_view text);
std::string htmlEscape(std::string_view text);

}  // namespace nb
