/*
 * Parses HTML with Gumbo and collects a line of text for each construct that could run script. The
 * entry point hands the document node to a recursive walk, which checks element names against one
 * table and passes attributes to a second check for handlers, styles and URLs. Both append to the
 * same vector, whose strings are copies and so outlive the parse tree. A last search over the raw
 * text covers what the tree walk passes over.
 */
#include "html_safety.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace nb::testing_support {

namespace {

// Entries must be lower case, because the walk compares them with lower-case tag names.
constexpr std::array<std::string_view, 19> kExecutableElements = {
    "script", "iframe", "frame", "frameset", "object",  "embed",    "applet",
    "svg",    "math",   "form",  "input",    "button",  "textarea", "select",
    "link",   "meta",   "base",  "style",    "template"};

constexpr std::array<std::string_view, 11> kURLAttributes = {
    "href",   "src",        "action", "formaction", "data",  "background",
    "poster", "xlink:href", "cite",   "srcset",     "dynsrc"};

std::string lowered(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 0x7F can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// What a browser compares against a scheme: no white space or control characters, any case.
std::string schemeView(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    // A value such as "java", a tab and "script:" comes out as "javascript:", so a prefix test is
    // enough for the callers.
    if (c > 0x20 && c != 0x7F) out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// Old engines read "expr/**/ession" and "expr\ession" as "expression".
std::string withoutCSSComments(std::string_view css) {
  std::string out;
  for (size_t i = 0; i < css.size(); ++i) {
    if (css.substr(i, 2) == "/*") {
      size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
    } else if (css[i] != '\\') {
      out.push_back(css[i]);
    }
  }
  return out;
}

// Expects the output of schemeView, as the types are compared in lower case. SVG is not on the
// list, so an SVG data URL is reported.
bool isImageDataURL(std::string_view scheme_view) {
  for (std::string_view type : {"data:image/png", "data:image/jpeg", "data:image/jpg",
                                "data:image/gif", "data:image/webp"}) {
    if (scheme_view.starts_with(type)) return true;
  }
  return false;
}

// The checks are not exclusive: a formaction holding a javascript: URL is reported both as an
// attribute and as a script URL.
void checkAttribute(std::string_view tag, const GumboAttribute& attribute,
                    std::vector<std::string>& hazards) {
  std::string name = lowered(attribute.name);
  std::string value = attribute.value;
  std::string where = std::string(tag) + " " + name + "=" + value;
  if (name.starts_with("on")) hazards.push_back("event handler: " + where);
  if (name == "srcdoc" || name == "formaction") hazards.push_back("attribute: " + where);
  if (name == "style") {
    // Blanks go first, then comments and backslashes, so a keyword split by either is whole again
    // before the search.
    std::string style = withoutCSSComments(schemeView(value));
    if (style.find("expression") != std::string::npos ||
        style.find("javascript:") != std::string::npos ||
        style.find("behavior") != std::string::npos) {
      hazards.push_back("style: " + where);
    }
  }
  if (std::find(kURLAttributes.begin(), kURLAttributes.end(), name) == kURLAttributes.end()) {
    return;
  }
  std::string scheme = schemeView(value);
  if (scheme.starts_with("javascript:") || scheme.starts_with("vbscript:") ||
      scheme.starts_with("livescript:")) {
    hazards.push_back("script URL: " + where);
  } else if (scheme.starts_with("data:") && !isImageDataURL(scheme)) {
    hazards.push_back("data URL: " + where);
  }
}

void walk(const GumboNode* node, std::vector<std::string>& hazards) {
  if (node->type == GUMBO_NODE_DOCUMENT) {
    for (unsigned i = 0; i < node->v.document.children.length; ++i) {
      walk(static_cast<const GumboNode*>(node->v.document.children.data[i]), hazards);
    }
    return;
  }
  // Template nodes use the same element member as ordinary ones, so both can be read below. Text
  // and comments end here.
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& element = node->v.element;
  std::string tag = gumbo_normalized_tagname(element.tag);
  // Gumbo has no normalized name for tags it does not know, so the name is cut from the source
  // text. That piece points into the caller's HTML, which must stay alive during the walk.
  if (element.tag == GUMBO_TAG_UNKNOWN) {
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    tag = lowered(std::string_view(original.data, original.length));
  }
  if (std::find(kExecutableElements.begin(), kExecutableElements.end(), tag) !=
      kExecutableElements.end()) {
    hazards.push_back("element: " + tag);
  }
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    checkAttribute(tag, *static_cast<const GumboAttribute*>(element.attributes.data[i]), hazards);
  }
  for (unsigned i = 0; i < element.children.length; ++i) {
    walk(static_cast<const GumboNode*>(element.children.data[i]), hazards);
  }
}

}  // namespace

std::vector<std::string> scriptHazards(std::string_view html) {
  std::vector<std::string> hazards;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  walk(output->document, hazards);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  // Finds the text even inside a comment or an attribute value, where the tree has no script
  // element. A real script element is therefore listed twice.
  if (lowered(html).find("<script") != std::string::npos) hazards.push_back("text: <script");
  return hazards;
}

}  // namespace nb::testing_support
