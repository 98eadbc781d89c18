/*
 * Parses HTML with Gumbo as the content of a div and reports what in the resulting tree could run
 * script. unsafeParts walks the tree and hands each element below the root to checkElement, which
 * judges namespace and name and passes the attributes on to checkAttributes. All checks append to
 * one findings string, so a single element can give several lines. Addresses and styles are first
 * brought to a plain lower-case form without the blanks that could split a keyword, and only then
 * compared.
 */
#include "safe_html_check.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <vector>

namespace nb::testing {

namespace {

// The size is part of the type, so a new name needs a higher number.
constexpr std::array<std::string_view, 30> kDangerousElements = {
    "script",  "style",    "iframe",  "frame",    "frameset", "object", "embed", "applet",
    "form",    "input",    "button",  "textarea", "select",   "option", "link",  "meta",
    "base",    "svg",      "math",    "template", "noscript", "title",  "xmp",   "plaintext",
    "noembed", "noframes", "isindex", "keygen",   "param",    "source"};

constexpr std::array<std::string_view, 5> kImageDataTypes = {
    "data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif", "data:image/webp"};

// Changes ASCII letters only, whose two cases lie 32 apart; bytes of UTF-8 characters pass
// untouched, whatever the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The address as a browser's URL parser reads its scheme.
std::string urlView(std::string_view value) {
  // The cast matters: where char is signed, bytes from 0x80 up would be negative and be stripped
  // as if they were blanks.
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20)
    value.remove_prefix(1);
  std::string view;
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') view.push_back(c);
  }
  return lower(view);
}

bool isDangerousAddress(std::string_view value) {
  std::string view = urlView(value);
  for (std::string_view scheme : {"javascript:", "vbscript:", "livescript:"}) {
    if (view.starts_with(scheme)) return true;
  }
  // Anything that is not a data address passes here, relative addresses and unknown schemes
  // included.
  if (!view.starts_with("data:")) return false;
  for (std::string_view type : kImageDataTypes) {
    // The type must end at a semicolon or comma, so image/pngx does not pass as image/png. Types
    // outside the list, such as image/svg+xml, count as dangerous.
    if (view.starts_with(type) && view.size() > type.size() &&
        (view[type.size()] == ';' || view[type.size()] == ',')) {
      return false;
    }
  }
  return true;
}

bool isScriptableStyle(std::string_view value) {
  std::string compact;
  for (char c : lower(value)) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') compact.push_back(c);
  }
  // Blanks are gone by now, so a gap before the bracket of expression hides nothing. A backslash
  // is a finding by itself, because CSS escapes can spell the other marks: \65xpression reads as
  // expression.
  for (std::string_view mark : {"expression(", "javascript:", "vbscript:", "behavior:",
                                "-moz-binding", "url(data:text", "\\"}) {
    if (compact.find(mark) != std::string::npos) return true;
  }
  return false;
}

void checkAttributes(const GumboElement& element, std::string& findings) {
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    std::string name = attribute->name;
    std::string where = std::string(gumbo_normalized_tagname(element.tag)) + " " + name + "\n";
    if (name.starts_with("on")) findings += "event handler: " + where;
    if (name == "srcdoc" || name == "formaction" || name == "action") findings += "attr: " + where;
    // Tested for every attribute, whatever its name, so a title that starts with a javascript
    // scheme is reported as well.
    if (isDangerousAddress(attribute->value)) findings += "address: " + where;
    if (name == "style" && isScriptableStyle(attribute->value)) findings += "style: " + where;
  }
}

void checkElement(const GumboElement& element, std::string& findings) {
  // Gumbo has no name for elements it does not know, so the source text of the start tag stands
  // in, brackets and attributes included.
  std::string name = element.tag == GUMBO_TAG_UNKNOWN
                         ? std::string(element.original_tag.data, element.original_tag.length)
                         : gumbo_normalized_tagname(element.tag);
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) findings += "foreign element: " + name + "\n";
  if (std::find(kDangerousElements.begin(), kDangerousElements.end(), name) !=
      kDangerousElements.end()) {
    findings += "element: " + name + "\n";
  }
  checkAttributes(element, findings);
}

}  // namespace

std::string unsafeParts(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string findings;
  std::vector<const GumboNode*> pending = {output->root};
  while (!pending.empty()) {
    // Taking from the back visits the last child first, so findings do not follow document order.
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    // The root is the parser's own wrapper and not part of the input, so only what lies below it
    // is judged.
    if (node != output->root) checkElement(node->v.element, findings);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      pending.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
  }
  gumbo_destroy_output(&options, output);
  return findings;
}

}  // namespace nb::testing
