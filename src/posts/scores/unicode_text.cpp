/*
 * Walks UTF-8 text one code point at a time. Each walker advances by the size decodeRune returns,
 * which is never zero, so the loops end on malformed input too. The views handed back point into
 * the caller's bytes, so that storage must outlive them.
 */
#include "posts/scores/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

namespace nb::detail {
namespace {

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Range allowed for the second byte of a sequence led by `lead`; it rules out overlong forms,
// surrogates and code points above U+10FFFF.
void secondByteRange(unsigned char lead, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
}

// Continuation bytes, the overlong leads C0 and C1, and F5 upwards give 0, which decodeRune takes
// as ill-formed.
size_t sequenceLength(unsigned char lead) {
  if (inRange(lead, 0xC2, 0xDF)) return 2;
  if (inRange(lead, 0xE0, 0xEF)) return 3;
  if (inRange(lead, 0xF0, 0xF4)) return 4;
  return 0;
}

}  // namespace

DecodedRune decodeRune(std::string_view s, size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) return {lead, 1};
  const size_t length = sequenceLength(lead);
  const DecodedRune invalid{kReplacementRune, 1};
  // This bound has to be checked before any byte after the lead is read; a sequence cut off by the
  // end of the text is refused here.
  if (length == 0 || pos + length > s.size()) return invalid;

  unsigned char low = 0;
  unsigned char high = 0;
  secondByteRange(lead, low, high);
  if (!inRange(static_cast<unsigned char>(s[pos + 1]), low, high)) return invalid;

  // Keeps the payload bits of the lead: 5, 4 or 3 for lengths 2, 3 and 4. For E4 B8 AD the value
  // goes 0x4, 0x138, 0x4E2D.
  char32_t rune = lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(s[pos + k]);
    if (!inRange(byte, 0x80, 0xBF)) return invalid;
    rune = (rune << 6) | (byte & 0x3F);
  }
  return {rune, length};
}

bool isUnicodeSpace(char32_t rune) { return u_isUWhiteSpace(static_cast<UChar32>(rune)); }

bool isHanRune(char32_t rune) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(rune), &status);
  return U_SUCCESS(status) && script == USCRIPT_HAN;
}

std::string_view trimUnicodeSpace(std::string_view s) {
  // While begin equals s.size(), no character other than white space has been found. An ill-formed
  // byte reads as U+FFFD, which is not white space, so it is kept.
  size_t begin = s.size();
  size_t end = 0;
  for (size_t pos = 0; pos < s.size();) {
    const DecodedRune decoded = decodeRune(s, pos);
    if (!isUnicodeSpace(decoded.rune)) {
      if (begin == s.size()) begin = pos;
      end = pos + decoded.size;
    }
    pos += decoded.size;
  }
  if (begin == s.size()) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

size_t runeCount(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); pos += decodeRune(s, pos).size) ++count;
  return count;
}

std::string_view firstRunes(std::string_view s, size_t max_runes) {
  size_t pos = 0;
  for (size_t count = 0; pos < s.size() && count < max_runes; ++count) {
    pos += decodeRune(s, pos).size;
  }
  return s.substr(0, pos);
}

}  // namespace nb::detail
