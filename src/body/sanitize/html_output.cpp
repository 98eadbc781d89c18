/*
 * Writes the pieces of cleaned HTML by appending them to a string the caller owns. An attribute's
 * handling decides whether its value is dropped, replaced, rewritten or kept, and what remains
 * goes through the same escaping as text. A start tag is built in steps: its beginning, then its
 * attributes, then its end, which leaves the tag open for attributes in between.
 */
#include "body/sanitize/html_output.h"

#include <array>

#include "body/sanitize/allow_list.h"
#include "body/sanitize/inline_style.h"
#include "body/sanitize/size_attribute.h"
#include "body/sanitize/url_check.h"

namespace nb::sanitize_detail {

namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

// The entity for the character at text[i], and how many bytes it replaces.
std::string_view entityAt(std::string_view text, size_t i, size_t* width) {
  *width = 1;
  switch (text[i]) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '\xC2':
      if (text.substr(i, kNoBreakSpace.size()) != kNoBreakSpace) return {};
      *width = kNoBreakSpace.size();
      return "&nbsp;";
    default:
      return {};
  }
}

// A quick filter ahead of entityAt. A byte with a case there must also be listed here, or
// appendEscaped skips it unescaped.
constexpr std::array<bool, 256> kMayNeedEscaping = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view("&<>\"'\xC2")) table[c] = true;
  return table;
}();

// Where char is signed, 0xC2 is negative; the cast keeps the index within 0 to 255.
bool mayNeedEscaping(char c) { return kMayNeedEscaping[static_cast<unsigned char>(c)]; }

// The fragment of an address that is only "#" and a fragment (around blanks a browser drops),
// or "".
std::string_view fragmentOnly(std::string_view url) {
  constexpr std::string_view kBlanks = " \t\n\r\f";
  const size_t begin = url.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos || url[begin] != '#') return {};
  url = url.substr(begin + 1);
  // With nothing but blanks after the "#", find_last_not_of gives npos, and npos + 1 wraps to 0,
  // so the result is "". " #top " gives "top".
  return url.substr(0, url.find_last_not_of(kBlanks) + 1);
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!mayNeedEscaping(text[i])) continue;
    size_t width = 1;
    std::string_view entity = entityAt(text, i, &width);
    if (entity.empty()) continue;
    out.append(text.substr(plain_from, i - plain_from));
    out.append(entity);
    // Skips the rest of a wide character: for a no-break space at 1, i becomes 2 and the next
    // plain run starts at 3.
    i += width - 1;
    plain_from = i + 1;
  }
  out.append(text.substr(plain_from));
}

void appendAttribute(std::string& out, GumboTag tag, std::string_view name,
                     std::string_view value) {
  appendAttribute(out, attributeHandling(tag, name), name, value);
}

void appendAttribute(std::string& out, AttributeHandling handling, std::string_view name,
                     std::string_view value) {
  // Owns the rewritten text that `value` points to, so it must live until the value is appended.
  std::string scrubbed;
  switch (handling) {
    case AttributeHandling::kDrop:
    case AttributeHandling::kLinkRule:
      return;
    case AttributeHandling::kKeep:
      break;
    case AttributeHandling::kURL:
      if (!isSafeURL(value)) {
        value = "#";
      } else if (std::string_view fragment = fragmentOnly(value);
                 name == "href" && !fragment.empty()) {
        scrubbed = "#" + withUserContentPrefix(fragment);
        value = scrubbed;
      }
      break;
    case AttributeHandling::kAnchorName:
      if (value.empty()) return;
      scrubbed = withUserContentPrefix(value);
      value = scrubbed;
      break;
    case AttributeHandling::kIdList:
      scrubbed = withUserContentPrefixes(value);
      if (scrubbed.empty()) return;
      value = scrubbed;
      break;
    case AttributeHandling::kStyle:
      scrubbed = scrubInlineStyle(value);
      if (scrubbed.empty()) return;
      value = scrubbed;
      break;
    case AttributeHandling::kSize:
      if (!isSizeAttributeWithin(name, value)) return;
      break;
    case AttributeHandling::kClass:
      scrubbed = keepOwnClasses(value);
      if (scrubbed.empty()) return;
      value = scrubbed;
      break;
  }
  out.append(" ").append(name).append("=\"");
  appendEscaped(out, value);
  out.append("\"");
}

void appendStartTagBegin(std::string& out, GumboTag tag) {
  out.append("<").append(gumbo_normalized_tagname(tag));
}

void appendStartTagEnd(std::string& out, GumboTag tag) {
  out.append(isVoidElement(tag) ? " />" : ">");
}

void keepLeadingNewlineOfPre(std::string& out, size_t content_start) {
  // The size test covers an empty pre at the end of the output.
  if (content_start < out.size() && out[content_start] == '\n') out.insert(content_start, 1, '\n');
}

void appendEndTag(std::string& out, GumboTag tag) {
  out.append("</").append(gumbo_normalized_tagname(tag)).append(">");
}

}  // namespace nb::sanitize_detail
