// Refusals of names worded for the member: which invisible character a name holds and what to
// do about it, and in what a taken display name differs from the one that holds it.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <vector>

#include "accounts/names/names.h"
#include "core/app/json_answer.h"
#include "core/i18n/i18n.h"
#include "core/web/name_skeleton.h"
#include "core/web/utf8_codec.h"

namespace nb {
namespace {

struct InvisibleKind {
  char32_t first, last;
  std::string_view key;
};

// Every character the name checks refuse as drawing nothing (the default-ignorable ones and the
// blank Braille pattern) has a kind here or is "an invisible formatting character".
constexpr InvisibleKind kInvisibleKinds[] = {
    {0x00AD, 0x00AD, "names.invisible.soft_hyphen"},
    {0x034F, 0x034F, "names.invisible.grapheme_joiner"},
    {0x061C, 0x061C, "names.invisible.arabic_letter_mark"},
    {0x115F, 0x1160, "names.invisible.hangul_filler"},
    {0x17B4, 0x17B5, "names.invisible.khmer_inherent_vowel"},
    {0x180B, 0x180D, "names.invisible.mongolian_selector"},
    {0x180E, 0x180E, "names.invisible.mongolian_vowel_separator"},
    {0x180F, 0x180F, "names.invisible.mongolian_selector"},
    {0x200B, 0x200B, "names.invisible.zero_width_space"},
    {0x200C, 0x200C, "names.invisible.zero_width_non_joiner"},
    {0x200D, 0x200D, "names.invisible.zero_width_joiner"},
    {0x2060, 0x2060, "names.invisible.word_joiner"},
    {0x2061, 0x2064, "names.invisible.math_operator"},
    {0x2800, 0x2800, "names.invisible.braille_blank"},
    {0x3164, 0x3164, "names.invisible.hangul_filler"},
    {0xFE00, 0xFE0F, "names.invisible.variation_selector"},
    {0xFEFF, 0xFEFF, "names.invisible.byte_order_mark"},
    {0xFFA0, 0xFFA0, "names.invisible.hangul_filler"},
    {0xE0000, 0xE007F, "names.invisible.tag"},
    {0xE0100, 0xE01EF, "names.invisible.variation_selector"},
};

bool drawsNothing(char32_t c) {
  return c == 0x2800 ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool isKhmer(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_KHMER && U_SUCCESS(status);
}

// Khmer is written without spaces between words; its keyboards type a zero-width space there.
bool zeroWidthSpaceBetweenKhmerWords(std::string_view name) {
  const std::u32string chars = detail::decodeUtf8(name);
  for (size_t i = 1; i + 1 < chars.size(); ++i) {
    if (chars[i] == 0x200B && isKhmer(chars[i - 1]) && isKhmer(chars[i + 1])) return true;
  }
  return false;
}

// Outside an answer's scope the server's fixed texts are its Chinese ones, which the answer
// layer words for its reader.
std::string languageOf(std::string_view lang) {
  if (!lang.empty()) return std::string(lang);
  return answerLanguage().empty() ? std::string("zh-cn") : answerLanguage();
}

// The ways two names that read the same may differ, each of which the comparison can leave out
// on its own.
enum class Difference { kSpaces, kAccents, kEmojiStyle, kCase, kLetterForm };
constexpr std::array kDifferences = {Difference::kSpaces, Difference::kAccents,
                                     Difference::kEmojiStyle, Difference::kCase,
                                     Difference::kLetterForm};

struct Folding {
  bool spaces = true, accents = true, emoji_style = true, letter_case = true, letter_form = true;

  static Folding without(Difference kept) {
    Folding f;
    switch (kept) {
      case Difference::kSpaces:
        f.spaces = false;
        break;
      case Difference::kAccents:
        f.accents = false;
        break;
      case Difference::kEmojiStyle:
        f.emoji_style = false;
        break;
      case Difference::kCase:
        f.letter_case = false;
        break;
      case Difference::kLetterForm:
        f.letter_form = false;
        break;
    }
    return f;
  }
};

// The variation selectors that ask for text or emoji style, and the keycap that encloses a
// digit: "1️⃣" is "1" drawn as an emoji.
bool isEmojiStyleSign(UChar32 c) { return c == 0xFE0E || c == 0xFE0F || c == 0x20E3; }

std::u32string fullFold(UChar32 c) {
  UChar units[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(units, n, c);
  UChar folded[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strFoldCase(folded, 8, units, n, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return std::u32string(1, static_cast<char32_t>(c));
  std::u32string out;
  for (int32_t i = 0; i < length;) {
    UChar32 part;
    U16_NEXT(folded, i, length, part);
    out.push_back(static_cast<char32_t>(part));
  }
  return out;
}

// A letter that full case folding writes otherwise than as one lower-case letter: "ß" as "ss",
// "ﬁ" as "fi".
bool foldsToOtherLetters(UChar32 c) {
  const auto simple = static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
  return fullFold(c) != std::u32string(1, simple);
}

void appendFolded(std::u32string& out, UChar32 c, const Folding& f) {
  if (foldsToOtherLetters(c)) {
    if (f.letter_form) {
      out += fullFold(c);
      return;
    }
    out.push_back(static_cast<char32_t>(c));
    return;
  }
  out.push_back(static_cast<char32_t>(f.letter_case ? u_foldCase(c, U_FOLD_CASE_DEFAULT) : c));
}

std::u32string folded(std::string_view name, const Folding& f) {
  const std::string spaced = f.spaces ? foldSpaceRuns(name) : std::string(name);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  std::u32string out;
  for (char32_t c : detail::decodeUtf8(spaced)) {
    UChar parts[32];
    int32_t length = -1;
    if (U_SUCCESS(status)) {
      UErrorCode own = U_ZERO_ERROR;
      length = unorm2_getDecomposition(nfd, static_cast<UChar32>(c), parts, 32, &own);
      if (U_FAILURE(own)) length = -1;
    }
    if (length < 0) {
      parts[0] = 0;
      length = 0;
      U16_APPEND_UNSAFE(parts, length, static_cast<UChar32>(c));
    }
    for (int32_t i = 0; i < length;) {
      UChar32 part;
      U16_NEXT(parts, i, length, part);
      if (isEmojiStyleSign(part)) {
        if (!f.emoji_style) out.push_back(static_cast<char32_t>(part));
      } else if ((U_GET_GC_MASK(part) & U_GC_M_MASK) != 0) {
        if (!f.accents) out.push_back(static_cast<char32_t>(part));
      } else {
        appendFolded(out, part, f);
      }
    }
  }
  return out;
}

// The first letter of either name that is written as other letters, with those letters:
// "“ß” / “ss”".
std::string letterFormPair(std::string_view name, std::string_view held) {
  for (std::string_view text : {name, held}) {
    for (char32_t c : detail::decodeUtf8(text)) {
      if (!foldsToOtherLetters(static_cast<UChar32>(c))) continue;
      std::string letter, written;
      detail::appendUtf8(letter, c);
      for (char32_t part : fullFold(static_cast<UChar32>(c))) detail::appendUtf8(written, part);
      return "\u201C" + letter + "\u201D / \u201C" + written + "\u201D";
    }
  }
  return "";
}

std::string differenceWords(std::string_view lang, Difference d, std::string_view name,
                            std::string_view held) {
  switch (d) {
    case Difference::kSpaces:
      return TLang(lang, "names.differs.spaces");
    case Difference::kAccents:
      return TLang(lang, "names.differs.accents");
    case Difference::kEmojiStyle:
      return TLang(lang, "names.differs.emoji_style");
    case Difference::kCase:
      return TLang(lang, "names.differs.letter_case");
    case Difference::kLetterForm:
      return fmt::sprintf(TLang(lang, "names.differs.letter_form"), letterFormPair(name, held));
  }
  return "";
}

std::string joinedWords(std::string_view lang, const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      out += TLang(lang, i + 1 == words.size() ? "names.differs.join_last" : "names.differs.join");
    }
    out += words[i];
  }
  return out;
}

}  // namespace

std::string invisibleCharacterWords(std::string_view lang, char32_t c) {
  if (!drawsNothing(c)) return "";
  const std::string code = fmt::format("U+{:04X}", static_cast<unsigned>(c));
  std::string_view key = "names.invisible.other";
  for (const InvisibleKind& kind : kInvisibleKinds) {
    if (c >= kind.first && c <= kind.last) key = kind.key;
  }
  return fmt::sprintf(TLang(lang, key), code);
}

std::string invisibleCharacterAdvice(std::string_view lang, NameField field, std::string_view name,
                                     char32_t c) {
  if (c == 0x200B && zeroWidthSpaceBetweenKhmerWords(name)) {
    return TLang(lang, field == NameField::kUsername ? "names.invisible_khmer_underscore"
                                                     : "names.invisible_khmer_space");
  }
  return TLang(lang, "names.invisible_remove");
}

std::string invisibleDisplayNameRefusal(std::string_view lang_wanted, std::string_view name,
                                        char32_t c) {
  const std::string lang = languageOf(lang_wanted);
  return fmt::sprintf(TLang(lang, "names.display_name_invisible"), invisibleCharacterWords(lang, c),
                      invisibleCharacterAdvice(lang, NameField::kDisplayName, name, c));
}

std::string readsSameCause(std::string_view lang, std::string_view name, std::string_view held) {
  std::vector<std::string> words;
  for (Difference d : kDifferences) {
    const Folding f = Folding::without(d);
    if (folded(name, f) != folded(held, f)) words.push_back(differenceWords(lang, d, name, held));
  }
  // Each difference alone would be left out by another fold: they differ in how they are written.
  if (words.empty()) words.push_back(TLang(lang, "names.differs.writing"));
  return joinedWords(lang, words);
}

}  // namespace nb
