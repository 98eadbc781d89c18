#pragma once
// The check for one-line fields (titles, addresses, slugs).
#include <string_view>

namespace nb {

// True when s is valid UTF-8 without control characters (C0 and C1, DEL) and without line or
// paragraph separators: what a title or another one-line field may hold.
bool isSingleLineText(std::string_view s);

}  // namespace nb
