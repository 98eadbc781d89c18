/*
 * Splits one tag into a lower-cased name and a list of attributes in a single forward pass,
 * filling a RawTag the caller owns. Attribute values are views into the input, so the input must
 * outlive their use. When the text runs out inside the tag the result is false, and the RawTag is
 * left partly filled with its end not updated.
 */
#include "body/sanitize/tag_reader.h"

namespace nb::sanitize_detail {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool endsName(char c) { return isTagSpace(c) || c == '/' || c == '>'; }

// The tokenizer lower-cases ASCII letters of tag and attribute names.
void assignLowerCase(std::string& out, std::string_view name) {
  out.resize(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
  }
}

// Reads an attribute value, quoted or not, from `i` (after the "="). kNone when the text ends
// first.
size_t readAttributeValue(std::string_view html, size_t i, std::string_view* value) {
  while (i < html.size() && isTagSpace(html[i])) ++i;
  if (i >= html.size()) return kNone;
  char quote = html[i];
  // Only the same quote character closes the value, so ">" and the other kind of quote may stand
  // inside it.
  if (quote == '"' || quote == '\'') {
    size_t close = html.find(quote, i + 1);
    if (close == kNone) return kNone;
    *value = html.substr(i + 1, close - i - 1);
    return close + 1;
  }
  // A slash does not end an unquoted value: href=/x/ gives "/x/".
  size_t begin = i;
  while (i < html.size() && !isTagSpace(html[i]) && html[i] != '>') ++i;
  *value = html.substr(begin, i - begin);
  return i;
}

}  // namespace

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool readTag(std::string_view html, size_t lt, RawTag& tag) {
  tag.begin = lt;
  tag.attributes.clear();
  size_t i = lt + 1;
  tag.is_end = html[i] == '/';
  if (tag.is_end) ++i;
  size_t name_begin = i;
  while (i < html.size() && !endsName(html[i])) ++i;
  assignLowerCase(tag.name, html.substr(name_begin, i - name_begin));
  for (;;) {
    while (i < html.size() && (isTagSpace(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) return false;
    if (html[i] == '>') {
      tag.end = i + 1;
      return true;
    }
    size_t attribute_begin = i++;  // the first character belongs to the name, even "="
    while (i < html.size() && !endsName(html[i]) && html[i] != '=') ++i;
    // Repeated names stay as separate entries in the order written; choosing between them is left
    // to the caller.
    RawAttribute& attribute = tag.attributes.emplace_back();
    assignLowerCase(attribute.name, html.substr(attribute_begin, i - attribute_begin));
    while (i < html.size() && isTagSpace(html[i])) ++i;
    if (i >= html.size()) return false;
    // White space may stand before the "=". Anything else here starts the next attribute or ends
    // the tag, and this attribute keeps an empty value.
    if (html[i] == '=') {
      i = readAttributeValue(html, i + 1, &attribute.value);
      if (i == kNone) return false;
    }
  }
}

}  // namespace nb::sanitize_detail
