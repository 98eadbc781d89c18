/*
 * Splits one raw tag of an HTML text into its name, end-tag flag and attributes, without building
 * a tree. readTag walks forward once from the "<"; after each "=" readAttributeValue takes over
 * and hands back the index where the walk goes on. A tag cut off by the end of the text yields no
 * result.
 */
#include "posts/sanitize/tag_reader.h"

#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool endsName(char c) { return isTagSpace(c) || c == '/' || c == '>'; }

// Reads an attribute value, quoted or not, from `i` (after the "="). kNone when the text ends
// first.
size_t readAttributeValue(std::string_view html, size_t i, std::string_view* value) {
  while (i < html.size() && isTagSpace(html[i])) ++i;
  if (i >= html.size()) return kNone;
  char quote = html[i];
  if (quote == '"' || quote == '\'') {
    size_t close = html.find(quote, i + 1);
    if (close == kNone) return kNone;
    *value = html.substr(i + 1, close - i - 1);
    return close + 1;
  }
  // Only white space or ">" ends an unquoted value, so "<a href=x/>" gives "x/", and "<a href=>"
  // gives an empty value.
  size_t begin = i;
  while (i < html.size() && !isTagSpace(html[i]) && html[i] != '>') ++i;
  *value = html.substr(begin, i - begin);
  return i;
}

}  // namespace

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// html[lt + 1] must exist, as it is read before any length check. Attribute values are undecoded
// views into html, which must outlive the result.
std::optional<RawTag> readTag(std::string_view html, size_t lt) {
  RawTag tag;
  tag.begin = lt;
  size_t i = lt + 1;
  if (html[i] == '/') {
    tag.is_end = true;
    ++i;
  }
  size_t name_begin = i;
  while (i < html.size() && !endsName(html[i])) ++i;
  tag.name = toLower(html.substr(name_begin, i - name_begin));
  for (;;) {
    while (i < html.size() && (isTagSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) return std::nullopt;
    if (html[i] == '>') {
      tag.end = i + 1;
      return tag;
    }
    size_t attribute_begin = i++;  // the first character belongs to the name, even "="
    while (i < html.size() && !endsName(html[i]) && html[i] != '=') ++i;
    RawAttribute attribute{toLower(html.substr(attribute_begin, i - attribute_begin)), {}};
    while (i < html.size() && isTagSpace(html[i])) ++i;
    if (i >= html.size()) return std::nullopt;
    if (html[i] == '=') {
      i = readAttributeValue(html, i + 1, &attribute.value);
      if (i == kNone) return std::nullopt;
    }
    tag.attributes.push_back(std::move(attribute));
  }
}

}  // namespace nb::sanitize_detail
