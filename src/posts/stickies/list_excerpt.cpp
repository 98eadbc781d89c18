/*
 * Reduces a post body to a short line of plain text and picks its cover image. Both work by
 * pattern matching on the raw body, which may mix HTML and Markdown, not by rendering it. A cover
 * candidate is returned only after NormalizeMediaSrc has accepted it.
 */
#include "posts/stickies/list_excerpt.h"

#include <re2/re2.h>

#include "core/web/text.h"
#include "posts/render/body.h"
#include "posts/sanitize/sanitize.h"

namespace nb {
namespace {

const RE2& tagPattern() {
  static const RE2 pattern("(?is)<[^>]+>");
  return pattern;
}

// Go-style white space: ASCII spaces, U+0085 and the Unicode separators.
const RE2& spaceRunPattern() {
  static const RE2 pattern("[\\t\\n\\v\\f\\r \\x{85}\\p{Z}]+");
  return pattern;
}

// Group 1 holds a double-quoted src and group 2 a single-quoted one; an unquoted src does not
// match.
const RE2& htmlImagePattern() {
  static const RE2 pattern("(?is)<img\\b[^>]*?\\bsrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')");
  return pattern;
}

// The target ends at white space, ")" or ">", so a title after it is left out.
const RE2& markdownImagePattern() {
  static const RE2 pattern("!\\[[^\\]]*\\]\\(\\s*<?([^)\\s>]+)");
  return pattern;
}

// The search resumes after the inserted text, so a replacement is never matched again. `from` must
// not be empty, or the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string stripMarkdownMarks(std::string text) {
  for (std::string_view mark : {"**", "__", "~~", "`", "#", "*", "[", "]"}) {
    replaceAll(text, mark, "");
  }
  // Parentheses become spaces so that a link's text and target stay apart: "[a](b)" turns into "a
  // b ".
  for (std::string_view mark : {"(", ")", "!"}) replaceAll(text, mark, " ");
  return text;
}

std::string htmlImageSource(std::string_view body) {
  std::string double_quoted;
  std::string single_quoted;
  if (!RE2::PartialMatch(body, htmlImagePattern(), &double_quoted, &single_quoted)) return "";
  return htmlUnescapeBasic(double_quoted.empty() ? single_quoted : double_quoted);
}

std::string markdownImageSource(std::string_view body) {
  std::string target;
  if (!RE2::PartialMatch(body, markdownImagePattern(), &target)) return "";
  return target;
}

// The address as the page may use it, or empty when it may not.
std::string resolveCoverAddress(std::string_view address) {
  const std::string trimmed = trim(address);
  if (trimmed.empty()) return "";
  return NormalizeMediaSrc(trimmed);
}

}  // namespace

std::string plainExcerpt(std::string_view body, size_t max_chars) {
  std::string text = trimSpace(body);
  if (text.empty()) return "";
  RE2::GlobalReplace(&text, tagPattern(), " ");
  text = stripMarkdownMarks(std::move(text));
  // Has to follow the two steps above, which leave runs of spaces where tags and marks stood.
  RE2::GlobalReplace(&text, spaceRunPattern(), " ");
  text = trimSpace(text);
  if (utf8Length(text) <= max_chars) return text;
  // The ellipsis comes on top of the limit: "abcd" with max_chars 3 gives "abc…".
  return utf8Truncate(text, max_chars) + "…";
}

std::string firstBodyImageURLScoped(std::string_view body, std::string_view, int64_t) {
  // HTML is tried first, and a refused address falls through to the Markdown one. Only the first
  // match of each kind is considered.
  for (const std::string& candidate : {htmlImageSource(body), markdownImageSource(body)}) {
    std::string address = resolveCoverAddress(candidate);
    if (!address.empty()) return address;
  }
  return "";
}

}  // namespace nb
