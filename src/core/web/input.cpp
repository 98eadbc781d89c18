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

bool isLineBreakOrTab(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// True when s is valid UTF-8 and every control character in it is one `allowed` accepts.
template <typename Allowed>
bool isTextWithout(std::string_view s, Allowed allowed) {
  for (size_t i = 0; i < s.size();) {
    const auto ch = detail::decodeUtf8At(s, i);
    if (!ch.valid) return false;
    const char32_t c = ch.code_point;
    if ((isControl(c) || c == 0x2028 || c == 0x2029) && !allowed(c)) return false;
    i += ch.length;
  }
  return true;
}

}  // namespace

bool isSingleLineText(std::string_view s) {
  return isTextWithout(s, [](char32_t) { return false; });
}

bool isMultiLineText(std::string_view s) { return isTextWithout(s, isLineBreakOrTab); }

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
