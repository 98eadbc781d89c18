// What a user name and an e-mail address may look like.
#include <fmt/format.h>
#include <fmt/printf.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "accounts/auth/auth.h"
#include "accounts/names/names.h"
#include "core/i18n/i18n.h"
#include "core/web/single_line.h"
#include "core/web/text.h"
#include "core/web/utf8_codec.h"

namespace nb {
namespace {

constexpr size_t kUsernameMinBytes = 3;
constexpr size_t kUsernameMaxBytes = 24;
constexpr size_t kEmailMaxBytes = 128;

// Letters that draw nothing (the Hangul fillers are letters) make names that look alike.
enum class NameChar { kRefused, kLetter, kOther, kMark };

NameChar usernameChar(UChar32 c) {
  if (c == '_') return NameChar::kOther;
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return NameChar::kRefused;
  if (U_GET_GC_MASK(c) & U_GC_L_MASK) return NameChar::kLetter;
  if (U_GET_GC_MASK(c) & U_GC_M_MASK) return NameChar::kMark;
  return u_charType(c) == U_DECIMAL_DIGIT_NUMBER ? NameChar::kOther : NameChar::kRefused;
}

// The language key that names a blank character in words, or "" for any other character.
std::string_view blankCharacterKey(char32_t c) {
  switch (c) {
    case U' ':
      return "names.char_space";
    case U'\t':
      return "names.char_tab";
    case U'\u00A0':
      return "names.char_no_break_space";
    case U'\u3000':
      return "names.char_ideographic_space";
    default:
      return u_isUWhiteSpace(static_cast<UChar32>(c)) ? "names.char_blank" : "";
  }
}

// A refused character as the refusal names it: a blank one in words, any other by its code,
// after the character itself where it draws on its own (a joiner or a lone mark would not show
// between quotes).
std::string shownCharacter(std::string_view lang, char32_t c) {
  const std::string code = fmt::format("U+{:04X}", static_cast<unsigned>(c));
  if (std::string_view blank = blankCharacterKey(c); !blank.empty()) {
    return fmt::sprintf(TLang(lang, blank), code);
  }
  const auto ch = static_cast<UChar32>(c);
  constexpr uint32_t kDrawn = U_GC_L_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  if ((U_GET_GC_MASK(ch) & kDrawn) == 0 ||
      u_hasBinaryProperty(ch, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
    return code;
  }
  std::string glyph;
  detail::appendUtf8(glyph, c);
  return "\u201C" + glyph + "\u201D (" + code + ")";
}

// The "atext" characters of RFC 5322, plus any non-ASCII byte (RFC 6532).
bool atextByte(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// One or more runs of atext joined by single dots, with no dot at either end.
bool dotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char previous = 0;
  for (char c : s) {
    if (c == '.' && previous == '.') return false;
    if (c != '.' && !atextByte(static_cast<unsigned char>(c))) return false;
    previous = c;
  }
  return true;
}

bool validUTF8(std::string_view s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

UsernameFinding findUsernameFault(std::string_view name) {
  if (name.size() < kUsernameMinBytes) return {UsernameFault::kTooShort};
  if (name.size() > kUsernameMaxBytes) return {UsernameFault::kTooLong};
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t length = static_cast<int32_t>(name.size());
  // Vowel signs and other combining marks belong to the letter before them (राहुल), within
  // the limit that keeps marks from piling up.
  bool after_letter = false;
  int marks = 0;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return {UsernameFault::kNotText};
    const UsernameFinding refused{UsernameFault::kCharacter, static_cast<char32_t>(c)};
    switch (usernameChar(c)) {
      case NameChar::kRefused:
        return refused;
      case NameChar::kLetter:
        marks = 0;
        after_letter = true;
        break;
      case NameChar::kOther:
        after_letter = false;
        break;
      case NameChar::kMark:
        if (!after_letter || ++marks > kMaxMarksPerCharacter) return refused;
        break;
    }
  }
  return {};
}

bool validUsername(std::string_view name) {
  return findUsernameFault(name).fault == UsernameFault::kNone;
}

std::string usernameRefusal(std::string_view lang, std::string_view name,
                            std::string_view rule_key) {
  const UsernameFinding found = findUsernameFault(name);
  switch (found.fault) {
    case UsernameFault::kNone:
      return "";
    case UsernameFault::kTooLong:
      return fmt::sprintf(TLang(lang, "names.username_too_long"), kUsernameMaxBytes);
    case UsernameFault::kCharacter:
      // The reader cannot see an invisible character to take out: the refusal names its kind
      // and says what to do.
      if (std::string invisible = invisibleCharacterWords(lang, found.character);
          !invisible.empty()) {
        return fmt::sprintf(
            TLang(lang, "names.username_bad_invisible"), invisible,
            invisibleCharacterAdvice(lang, NameField::kUsername, name, found.character));
      }
      return fmt::sprintf(TLang(lang, "names.username_bad_char"),
                          shownCharacter(lang, found.character));
    case UsernameFault::kTooShort:
    case UsernameFault::kNotText:
      break;
  }
  return TLang(lang, rule_key);
}

// A mailbox whose address is the whole text can only be a dot-atom local part and a dot-atom
// domain: quoting, comments, angle brackets and display names all change the text.
bool validEmail(std::string_view text) {
  const std::string trimmed = trimSpace(text);
  if (trimmed.empty() || trimmed.size() > kEmailMaxBytes) return false;
  if (trimmed.find('.') == std::string::npos || !validUTF8(trimmed)) return false;
  const size_t at = trimmed.rfind('@');
  if (at == std::string::npos) return false;
  const std::string_view whole(trimmed);
  return dotAtom(whole.substr(0, at)) && dotAtom(whole.substr(at + 1));
}

}  // namespace nb
