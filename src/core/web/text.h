#pragma once
// Small text helpers shared across the code base. Text is UTF-8; lengths count code points.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/html_escape.h"  // htmlEscape, re-exported for callers of this header

namespace nb {

// Removes leading and trailing ASCII white space (space, \t, \n, \r, \f, \v).
std::string trim(std::string_view s);
// The same, as a view into s.
std::string_view trimView(std::string_view s);

// Removes leading and trailing Unicode white space (U+0085, U+00A0, U+3000 … included).
std::string trimSpace(std::string_view s);

// Lower-cases ASCII letters only; every other byte is kept as it is.
std::string toLower(std::string_view s);

// Unicode lower-case mapping, character by character; malformed bytes become U+FFFD.
std::string toLowerUnicode(std::string_view s);

// Number of code points. Each byte of an invalid sequence counts as one.
size_t utf8Length(std::string_view s);

// The first max_chars code points of s, never cutting a character in half.
std::string utf8Truncate(std::string_view s, size_t max_chars);

// Joins the words between runs of Unicode white space with single spaces, with none at either
// end. Bytes that are not valid UTF-8 are kept as they are and count as part of a word.
std::string collapseWhiteSpace(std::string_view s);

}  // namespace nb
