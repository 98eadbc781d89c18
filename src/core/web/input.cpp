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

// Malayalam's chillu letters written the older way: the virama of a consonant and a joiner at
// the end of a word ("അര്‍ജുന്‍", "ഷാന്‍ കുമാര്‍").
bool chilluJoinerAtWordEnd(const std::u32string& chars, size_t i) {
  if (chars[i] != 0x200D || i < 2 || !isVirama(chars[i - 1]) || !isLetter(chars[i - 2])) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  if (uscript_getScript(static_cast<UChar32>(chars[i - 2]), &status) != USCRIPT_MALAYALAM ||
      !sameScript(chars[i - 2], chars[i - 1])) {
    return false;
  }
  if (i + 1 == chars.size()) return true;
  const auto next = static_cast<UChar32>(chars[i + 1]);
  return !isLetter(chars[i + 1]) && (U_GET_GC_MASK(next) & U_GC_M_MASK) == 0 &&
         !isInvisible(chars[i + 1]);
}

// Before the virama, a joiner keeps the consonant whole rather than let it take the form it
// has in a cluster: Bengali's ra-phala "র‍্য", where the ra would otherwise become a reph.
bool joinerBeforeVirama(const std::u32string& chars, size_t i) {
  return chars[i] == 0x200D && i >= 1 && i + 2 < chars.size() && isLetter(chars[i - 1]) &&
         isVirama(chars[i + 1]) && isLetter(chars[i + 2]) && sameScript(chars[i - 1], chars[i + 1]) &&
         sameScript(chars[i + 1], chars[i + 2]);
}

// Between two letters of a cursive script (Arabic, Syriac, N'Ko ...), marks aside, a non-joiner
// keeps the letter before from joining the one after ("علی‌رضا"), or, after a letter that
// joins nothing after it, marks where one part of a name ends ("محمد‌حسین"), as Persian
// writes it. The letter after must join to its right.
bool nonJoinerBetweenCursiveLetters(const std::u32string& chars, size_t i) {
  size_t before = i;
  while (before > 0 && joiningType(chars[before - 1]) == U_JT_TRANSPARENT) --before;
  size_t after = i + 1;
  while (after < chars.size() && joiningType(chars[after]) == U_JT_TRANSPARENT) ++after;
  if (before == 0 || after == chars.size()) return false;
  const int left = joiningType(chars[before - 1]);
  const int right = joiningType(chars[after]);
  return (left == U_JT_DUAL_JOINING || left == U_JT_LEFT_JOINING ||
          left == U_JT_RIGHT_JOINING) &&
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
// internationalised domain names allow them, a chillu at a word's end and a consonant kept
// whole before its virama), and a display name where it joins an emoji sequence too; in any
// other place it would only make two names of one look.
bool joinerKeptInName(const std::u32string& chars, size_t i, LineTextUse use) {
  if (chilluJoinerAtWordEnd(chars, i)) return true;
  if (!joinerBetweenJoinables(chars, i)) return false;
  if (joinerAfterVirama(chars, i) || joinerBeforeVirama(chars, i)) return true;
  if (use == LineTextUse::kDisplayName && joinerBetweenPictographs(chars, i)) return true;
  return chars[i] == 0x200C && nonJoinerBetweenCursiveLetters(chars, i);
}

bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

// The subdivision flags of England, Scotland and Wales: the black flag, the subdivision's code
// in tag letters and the cancel tag. Other tag sequences draw as a black flag with nothing to
// tell them apart.
constexpr std::u32string_view kFlagTagCodes[] = {U"gbeng", U"gbsct", U"gbwls"};

// Whether chars[i], a tag, belongs to one of those flags.
bool tagOfSubdivisionFlag(const std::u32string& chars, size_t i) {
  size_t start = i;
  while (start > 0 && isTag(chars[start - 1])) --start;
  size_t end = i;
  while (end < chars.size() && isTag(chars[end])) ++end;
  if (start == 0 || chars[start - 1] != 0x1F3F4 || chars[end - 1] != 0xE007F) return false;
  std::u32string code;
  for (size_t at = start; at + 1 < end; ++at) code.push_back(chars[at] - 0xE0000);
  for (std::u32string_view flag : kFlagTagCodes) {
    if (code == flag) return true;
  }
  return false;
}

// Whether the invisible character at chars[i] does a visible job there.
bool invisibleKept(const std::u32string& chars, size_t i, LineTextUse use) {
  const char32_t c = chars[i];
  if (isVariationSelectorOfEmoji(c)) {
    return i > 0 && u_hasBinaryProperty(static_cast<UChar32>(chars[i - 1]), UCHAR_EMOJI);
  }
  if (isTag(c)) return tagOfSubdivisionFlag(chars, i);
  if (!isJoiner(c)) return false;
  if (use != LineTextUse::kText) return joinerKeptInName(chars, i, use);
  return joinerBetweenJoinables(chars, i) || chilluJoinerAtWordEnd(chars, i);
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
