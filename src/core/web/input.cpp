#include "core/web/input.h"
#include "core/web/single_line.h"

#include <charconv>

#include "core/web/utf8_codec.h"

namespace nb {

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto ch = detail::decodeUtf8At(s, i);
    if (!ch.valid) return false;
    i += ch.length;
  }
  return true;
}

namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Marks and embeddings that reorder the text around them (LRM, RLM, LRE to RLO, LRI to PDI): in
// a name or a title they can make it read as something else, such as another member's name
// spelt backwards.
bool isBidiControl(char32_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool isLineBreakOrTab(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// True when s is valid UTF-8 and holds no character `refused` refuses.
template <typename Refused>
bool isTextWithout(std::string_view s, Refused refused) {
  for (size_t i = 0; i < s.size();) {
    const auto ch = detail::decodeUtf8At(s, i);
    if (!ch.valid || refused(ch.code_point)) return false;
    i += ch.length;
  }
  return true;
}

}  // namespace

bool isSingleLineText(std::string_view s) {
  return isTextWithout(s, [](char32_t c) {
    return isControl(c) || c == 0x2028 || c == 0x2029 || isBidiControl(c);
  });
}

bool isMultiLineText(std::string_view s) {
  return isTextWithout(s, [](char32_t c) {
    return (isControl(c) || c == 0x2028 || c == 0x2029) && !isLineBreakOrTab(c);
  });
}

std::optional<int64_t> parseID(std::string_view text, int64_t max) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > max) return std::nullopt;
  return value;
}

}  // namespace nb
