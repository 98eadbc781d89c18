#include "core/web/input.h"
#include "core/web/single_line.h"

#include <unicode/uchar.h>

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

// Characters that draw nothing: the default-ignorable ones (zero-width space and joiners,
// word joiner, byte order mark, soft hyphen, the Arabic letter mark, the Hangul fillers,
// variation selectors ...) and the blank Braille pattern, a common filler for empty names.
bool isInvisible(char32_t c) {
  return c == 0x2800 ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isCombiningMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

bool isVariationSelectorOfEmoji(char32_t c) { return c == 0xFE0E || c == 0xFE0F; }

bool isJoiner(char32_t c) { return c == 0x200C || c == 0x200D; }

// A character a joiner may stand next to: a visible one outside ASCII (a letter, a mark or an
// emoji), or the emoji presentation selector that ends an emoji.
bool joinable(char32_t c) {
  if (c == 0xFE0F) return true;
  return c > 0x7F && !u_isUWhiteSpace(static_cast<UChar32>(c)) && !isInvisible(c);
}

// Whether the invisible character at chars[i] does a visible job there.
bool invisibleKept(const std::u32string& chars, size_t i, LineTextUse use) {
  const char32_t c = chars[i];
  if (isVariationSelectorOfEmoji(c)) {
    return i > 0 && u_hasBinaryProperty(static_cast<UChar32>(chars[i - 1]), UCHAR_EMOJI);
  }
  if (use == LineTextUse::kText && isJoiner(c)) {
    return i > 0 && i + 1 < chars.size() && joinable(chars[i - 1]) && joinable(chars[i + 1]);
  }
  return false;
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

LineTextFinding findLineTextFault(std::string_view s, LineTextUse use) {
  std::u32string chars;
  for (size_t i = 0; i < s.size();) {
    const auto ch = detail::decodeUtf8At(s, i);
    if (!ch.valid) return {LineTextFault::kControl, std::nullopt};
    chars.push_back(ch.code_point);
    i += ch.length;
  }
  int marks = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (isControl(c) || c == 0x2028 || c == 0x2029 || isBidiControl(c)) {
      return {LineTextFault::kControl, c};
    }
    if (isInvisible(c) && !invisibleKept(chars, i, use)) return {LineTextFault::kInvisible, c};
    if (isCombiningMark(c)) {
      if (++marks > kMaxMarksPerCharacter) return {LineTextFault::kMarkStack, c};
    } else if (!isInvisible(c)) {
      marks = 0;
    }
  }
  return {};
}

LineTextFault singleLineTextFault(std::string_view s, LineTextUse use) {
  return findLineTextFault(s, use).fault;
}

bool isSingleLineText(std::string_view s) {
  return singleLineTextFault(s, LineTextUse::kText) == LineTextFault::kNone;
}

bool isNameText(std::string_view s) {
  return singleLineTextFault(s, LineTextUse::kName) == LineTextFault::kNone;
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
