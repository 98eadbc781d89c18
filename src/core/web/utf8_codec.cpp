/*
 * Converts between UTF-8 bytes and code points. Decoding goes through decodeUtf8At, whose returned
 * length tells the caller where the next character starts; encoding goes through appendUtf8. A
 * malformed byte decodes to U+FFFD, so decoding and encoding again yields valid UTF-8 that can be
 * longer than the input: one byte 0xFF becomes three.
 */
#include "core/web/utf8_codec.h"

namespace nb::detail {
namespace {

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// Allowed range of the second byte after a lead byte (RFC 3629 section 4), which rules out
// overlong forms, surrogates and values above U+10FFFF.
bool secondByteFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return inRange(second, 0xA0, 0xBF);
    case 0xED:
      return inRange(second, 0x80, 0x9F);
    case 0xF0:
      return inRange(second, 0x90, 0xBF);
    case 0xF4:
      return inRange(second, 0x80, 0x8F);
    default:
      return inRange(second, 0x80, 0xBF);
  }
}

size_t sequenceLengthOfLead(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (inRange(lead, 0xC2, 0xDF)) return 2;
  if (inRange(lead, 0xE0, 0xEF)) return 3;
  if (inRange(lead, 0xF0, 0xF4)) return 4;
  // Continuation bytes, 0xC0 and 0xC1 (overlong forms only) and bytes above 0xF4 cannot start a
  // character.
  return 0;
}

}  // namespace

DecodedChar decodeUtf8At(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const DecodedChar invalid{kReplacementChar, 1, false};
  const size_t len = sequenceLengthOfLead(lead);
  // The length test must come before s[i + 1] is read; a character cut off by the end of s is
  // malformed.
  if (len == 0 || i + len > s.size()) return invalid;
  if (len == 1) return {lead, 1, true};
  if (!secondByteFits(lead, static_cast<unsigned char>(s[i + 1]))) return invalid;
  // The mask drops the length bits of the lead. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29
  // gives U+00E9.
  char32_t cp = lead & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (!inRange(c, 0x80, 0xBF)) return invalid;
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len, true};
}

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedChar ch = decodeUtf8At(s, i);
    out += ch.code_point;
    i += ch.length;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, is written as E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) appendUtf8(out, cp);
  return out;
}

}  // namespace nb::detail
