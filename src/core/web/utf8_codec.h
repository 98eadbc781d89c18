#pragma once
// UTF-8 decoding and encoding shared by the text helpers of this folder.
#include <cstddef>
#include <string>
#include <string_view>

namespace nb::detail {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedChar {
  char32_t code_point;  // kReplacementChar when the sequence is malformed
  size_t length;        // bytes consumed: 1 for a malformed byte
  bool valid;
};

// Decodes the character starting at s[i] (i < s.size()). A malformed sequence consumes one byte,
// so every invalid byte counts as one character.
DecodedChar decodeUtf8At(std::string_view s, size_t i);

// Every character of s; malformed bytes become U+FFFD.
std::u32string decodeUtf8(std::string_view s);

void appendUtf8(std::string& out, char32_t code_point);
std::string encodeUtf8(std::u32string_view text);

}  // namespace nb::detail
