#pragma once
// Code-point walking for the score and insight rules. Text is UTF-8; an ill-formed byte reads
// as U+FFFD and counts as one character, so a stray byte never swallows its neighbours.
#include <cstddef>
#include <string_view>

namespace nb::detail {

struct DecodedRune {
  char32_t rune;
  size_t size;  // bytes taken, at least 1
};

constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes the code point that starts at byte pos (pos < s.size()).
DecodedRune decodeRune(std::string_view s, size_t pos);

// The Unicode White_Space property.
bool isUnicodeSpace(char32_t rune);

// Whether the code point belongs to the Han script.
bool isHanRune(char32_t rune);

// s without its leading and trailing Unicode white space.
std::string_view trimUnicodeSpace(std::string_view s);

size_t runeCount(std::string_view s);

// The first max_runes code points of s.
std::string_view firstRunes(std::string_view s, size_t max_runes);

}  // namespace nb::detail
