#pragma once
// Checks for values read from forms, JSON bodies and paths, applied where the value is read so
// that nothing malformed reaches the database: text must be valid UTF-8 and ids must fit their
// column.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace nb {

// Largest id an INT column holds (most id columns); BIGINT columns use kMaxBigID.
inline constexpr int64_t kMaxIntID = std::numeric_limits<int32_t>::max();
inline constexpr int64_t kMaxBigID = std::numeric_limits<int64_t>::max();

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view s);

// A positive decimal id of at most max: digits only (no sign, blanks or leading '+'), value in
// 1..max. Anything else, including an overflowing number, gives nothing.
std::optional<int64_t> parseID(std::string_view text, int64_t max = kMaxIntID);

}  // namespace nb
