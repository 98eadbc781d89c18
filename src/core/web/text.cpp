/*
 * Trims, lower-cases, measures, cuts and re-spaces UTF-8 text. The Unicode-aware functions step
 * through it one character at a time, mostly with decodeUtf8At, which consumes at least one byte
 * even on malformed input, so their loops end. The ASCII ones look at single bytes and leave
 * multi-byte characters whole, since the bytes of those are all 0x80 or above.
 */
#include "core/web/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/web/utf8_codec.h"

namespace nb {
namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isUnicodeSpaceAt(std::string_view s, size_t i, size_t* length) {
  detail::DecodedChar ch = detail::decodeUtf8At(s, i);
  *length = ch.length;
  return ch.valid && u_isUWhiteSpace(static_cast<UChar32>(ch.code_point));
}

// Start of the character that ends at byte `end` (exclusive).
size_t previousCharStart(std::string_view s, size_t end) {
  // Needs end > 0. Steps back over at most three continuation bytes (10xxxxxx), as a UTF-8
  // character has at most four bytes.
  size_t start = end - 1;
  for (size_t back = 1; back < 4 && start > 0; ++back) {
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    --start;
  }
  // Only accept the step back when it decodes to exactly this character.
  if (detail::decodeUtf8At(s, start).length == end - start) return start;
  // A stray byte stands alone; it does not decode as white space, so trimSpace stops there.
  return end - 1;
}

}  // namespace

std::string_view trimView(std::string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isAsciiSpace(s[begin])) ++begin;
  while (end > begin && isAsciiSpace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string trimSpace(std::string_view s) {
  size_t begin = 0;
  size_t len = 0;
  while (begin < s.size() && isUnicodeSpaceAt(s, begin, &len)) begin += len;
  size_t end = s.size();
  while (end > begin) {
    size_t start = previousCharStart(s, end);
    if (!isUnicodeSpaceAt(s, start, &len) || start + len != end) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    detail::DecodedChar ch = detail::decodeUtf8At(s, i);
    // Lower case can take fewer or more bytes, as with the Kelvin sign U+212A (three) and "k"
    // (one), so the text is re-encoded, not changed in place.
    detail::appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(ch.code_point))));
    i += ch.length;
  }
  return out;
}

size_t utf8Length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += detail::decodeUtf8At(s, i).length) ++count;
  return count;
}

std::string utf8Truncate(std::string_view s, size_t max_chars) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < max_chars; ++count) {
    i += detail::decodeUtf8At(s, i).length;
  }
  return std::string(s.substr(0, i));
}

std::string collapseWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // U8_NEXT sets c negative for malformed bytes, which are then copied unchanged.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // A leading run finds out empty and a trailing run is never flushed, so " a  b " gives "a
      // b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace nb
