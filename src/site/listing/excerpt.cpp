// Plain one-line text of a post body for lists, and cutting text to a number of characters.
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "core/web/text.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

const RE2& htmlTagPattern() {
  static const RE2 pattern("(?is)<[^>]+>");
  return pattern;
}

// Unicode white space, as trimSpace understands it.
const RE2& spaceRunPattern() {
  static const RE2 pattern("[\\t\\n\\v\\f\\r \\x{85}\\p{Z}]+");
  return pattern;
}

struct MarkdownMark {
  std::string_view mark;
  std::string_view replacement;
};

// Longer marks come first so that "**" is taken whole before "*".
constexpr std::array<MarkdownMark, 11> kMarkdownMarks{{
    {"**", ""},
    {"__", ""},
    {"~~", ""},
    {"`", ""},
    {"#", ""},
    {"*", ""},
    {"[", ""},
    {"]", ""},
    {"(", " "},
    {")", " "},
    {"!", " "},
}};

// One left-to-right pass: text produced by a replacement is never looked at again.
std::string replaceMarkdownMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const MarkdownMark* found = nullptr;
    for (const MarkdownMark& candidate : kMarkdownMarks) {
      if (text.substr(at).starts_with(candidate.mark)) {
        found = &candidate;
        break;
      }
    }
    if (found) {
      out += found->replacement;
      at += found->mark.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace

std::string plainExcerpt(std::string_view text, size_t n) {
  std::string plain = trimSpace(text);
  if (plain.empty()) return "";
  RE2::GlobalReplace(&plain, htmlTagPattern(), " ");
  plain = replaceMarkdownMarks(plain);
  RE2::GlobalReplace(&plain, spaceRunPattern(), " ");
  return truncateRunes(trimSpace(plain), n);
}

std::string truncateRunes(std::string_view text, size_t n) {
  std::string one_line(text);
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  if (utf8Length(one_line) <= n) return one_line;
  return utf8Truncate(one_line, n) + "…";
}

}  // namespace nb
