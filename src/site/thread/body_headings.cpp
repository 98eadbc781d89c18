/*
 * Lowers headings by raising the digit in opening and closing tags alike, in one pass over the
 * string. The length never changes, so positions stay valid.
 */
#include "site/thread/body_headings.h"

#include <utility>

namespace nb {
namespace {

bool isTagNameEnd(char c) {
  return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

}  // namespace

std::string demoteBodyHeadings(std::string html) {
  std::string out = std::move(html);
  size_t i = 0;
  while (i < out.size()) {
    if (out[i] != '<') {
      ++i;
      continue;
    }
    // A tag: its name, then attributes up to the closing '>', quoted values skipped.
    size_t name = i + 1;
    if (name < out.size() && out[name] == '/') ++name;
    // The name must end right after the digit, so "h12" is not taken for h1.
    if (name + 1 < out.size() && (out[name] == 'h' || out[name] == 'H') &&
        out[name + 1] >= '1' && out[name + 1] <= '5' &&
        (name + 2 == out.size() || isTagNameEnd(out[name + 2]))) {
      ++out[name + 1];
    }
    char quote = 0;
    // A '>' inside quotes does not end the tag, so heading-like text in attribute values is passed
    // over.
    for (i = name; i < out.size(); ++i) {
      const char c = out[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        ++i;
        break;
      }
    }
  }
  return out;
}

}  // namespace nb
