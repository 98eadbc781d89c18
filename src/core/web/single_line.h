#pragma once
// The checks for one-line fields (titles, addresses, slugs, names) and for free text of several
// lines (a member's bio).
#include <string_view>

namespace nb {

// True when s is valid UTF-8 without control characters (C0 and C1, DEL), line or paragraph
// separators, or bidirectional marks and embeddings (U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069): what a title, a name, a tag or another one-line field may hold.
bool isSingleLineText(std::string_view s);

// True when s is valid UTF-8 whose only control characters are tabs, line feeds and carriage
// returns: what a text of several lines may hold.
bool isMultiLineText(std::string_view s);

}  // namespace nb
