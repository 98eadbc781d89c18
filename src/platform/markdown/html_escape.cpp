/*
 * Escapes text and URLs for HTML output and decodes numeric character references. The appending
 * functions add to the caller's buffer and leave what it already holds untouched.
 */
#include "platform/markdown/html_escape.h"

#include <cstdlib>

#include "platform/base/html_escape.h"

namespace nb::markdown::detail {

// The nb:: qualifier is essential: without it the function would call itself.
void appendEscapedHTML(std::string& out, std::string_view text) { nb::appendEscapedHTML(out, text); }

namespace {

// '%' is accepted so that existing escapes are not encoded twice; '&' is absent because the caller
// writes it as an entity.
bool isURLSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '~':
    case '-':
    case '_':
    case '.':
    case '+':
    case '!':
    case '*':
    case '(':
    case ')':
    case ',':
    case '%':
    case '#':
    case '@':
    case '?':
    case '=':
    case ';':
    case ':':
    case '/':
    case '$':
      return true;
    default:
      return false;
  }
}

}  // namespace

void appendEscapedURL(std::string& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned bytes keep c >> 4 within 0 to 15 as an index. The UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : url) {
    if (isURLSafe(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '&') {
      out.append("&amp;");
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// For "&#x41;" the digits are "x41", then "41" in base 16, which gives 65. The value is not
// checked against the Unicode range here.
long decodeNumericEntity(std::string_view entity) {
  if (entity.size() < 4 || entity.substr(0, 2) != "&#" || entity.back() != ';') return -1;
  std::string_view digits = entity.substr(2, entity.size() - 3);
  int base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return -1;
  // strtol needs a terminating zero, which a string_view does not promise.
  std::string buffer(digits);
  char* end = nullptr;
  long value = std::strtol(buffer.c_str(), &end, base);
  if (end != buffer.c_str() + buffer.size()) return -1;
  return value;
}

}  // namespace nb::markdown::detail
