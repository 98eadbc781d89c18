/*
 * Escapes text for HTML by copying plain runs whole and writing an entity in place of each special
 * character.
 */
#include "platform/base/html_escape.h"

namespace nb {

void appendEscapedHTML(std::string& out, std::string_view text) {
  // Start of the run not yet copied: for a&b, the run a goes out at index 1 and this becomes 2.
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&#34;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      default:
        continue;
    }
    out.append(text.substr(plain_from, i - plain_from));
    out.append(entity);
    plain_from = i + 1;
  }
  // Copies the tail; when the text ends in a special character, the tail is empty.
  out.append(text.substr(plain_from));
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscapedHTML(out, text);
  return out;
}

}  // namespace nb
