#include "core/web/input.h"
#include "core/web/single_line.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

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

bool joinerBetweenJoinables(const std::u32string& chars, size_t i) {
  return i > 0 && i + 1 < chars.size() && joinable(chars[i - 1]) && joinable(chars[i + 1]);
}

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

bool isVirama(char32_t c) { return u_getCombiningClass(static_cast<UChar32>(c)) == 9; }

int joiningType(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE);
}

bool sameScript(char32_t a, char32_t b) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode first = uscript_getScript(static_cast<UChar32>(a), &status);
  const UScriptCode second = uscript_getScript(static_cast<UChar32>(b), &status);
  return U_SUCCESS(status) && first == second;
}

// After the virama that ends a consonant of an Indic script (Devanagari, Bengali, Sinhala ...),
// a joiner chooses the form of the cluster with the letter of that script that follows:
// "ශ්‍රී".
bool joinerAfterVirama(const std::u32string& chars, size_t i) {
  return i >= 2 && i + 1 < chars.size() && isVirama(chars[i - 1]) && isLetter(chars[i - 2]) &&
         isLetter(chars[i + 1]) && sameScript(chars[i - 1], chars[i + 1]);
}

// Between two letters of a cursive script (Arabic, Syriac, N'Ko ...), marks aside, a non-joiner
// keeps the letter before from joining the one after: "علی‌رضا". The letter before must
// join to its left and the one after to its right.
bool nonJoinerBetweenCursiveLetters(const std::u32string& chars, size_t i) {
  size_t before = i;
  while (before > 0 && joiningType(chars[before - 1]) == U_JT_TRANSPARENT) --before;
  size_t after = i + 1;
  while (after < chars.size() && joiningType(chars[after]) == U_JT_TRANSPARENT) ++after;
  if (before == 0 || after == chars.size()) return false;
  const int left = joiningType(chars[before - 1]);
  const int right = joiningType(chars[after]);
  return (left == U_JT_DUAL_JOINING || left == U_JT_LEFT_JOINING) &&
         (right == U_JT_DUAL_JOINING || right == U_JT_RIGHT_JOINING) &&
         sameScript(chars[before - 1], chars[after]);
}

bool isPictograph(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

// The joiner of an emoji sequence ("👩‍💻", "🏳️‍🌈"): after a pictograph, which may carry its
// presentation selector or a skin tone, and before another pictograph.
bool joinerBetweenPictographs(const std::u32string& chars, size_t i) {
  if (chars[i] != 0x200D || i == 0 || i + 1 >= chars.size()) return false;
  size_t before = i - 1;
  const bool decorated =
      chars[before] == 0xFE0F ||
      u_hasBinaryProperty(static_cast<UChar32>(chars[before]), UCHAR_EMOJI_MODIFIER);
  if (decorated && before > 0) --before;
  return isPictograph(chars[before]) && isPictograph(chars[i + 1]);
}

// A name keeps a joiner only where the letters of its script need one (the contexts in which
// internationalised domain names allow them), and a display name where it joins an emoji
// sequence too; in any other place it would only make two names of one look.
bool joinerKeptInName(const std::u32string& chars, size_t i, LineTextUse use) {
  if (!joinerBetweenJoinables(chars, i)) return false;
  if (joinerAfterVirama(chars, i)) return true;
  if (use == LineTextUse::kDisplayName && joinerBetweenPictographs(chars, i)) return true;
  return chars[i] == 0x200C && nonJoinerBetweenCursiveLetters(chars, i);
}

// Whether the invisible character at chars[i] does a visible job there.
bool invisibleKept(const std::u32string& chars, size_t i, LineTextUse use) {
  const char32_t c = chars[i];
  if (isVariationSelectorOfEmoji(c)) {
    return i > 0 && u_hasBinaryProperty(static_cast<UChar32>(chars[i - 1]), UCHAR_EMOJI);
  }
  if (!isJoiner(c)) return false;
  return use == LineTextUse::kText ? joinerBetweenJoinables(chars, i)
                                    : joinerKeptInName(chars, i, use);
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
