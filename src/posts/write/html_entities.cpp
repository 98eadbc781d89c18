// Gumbo knows the full table of named references; the text is handed to it with every "<"
// written as a reference so that nothing in it can be read as markup.
#include "posts/write/html_entities.h"

#include <gumbo.h>

#include <memory>

namespace nb::write_detail {

namespace {

void appendText(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
    out += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    appendText(static_cast<const GumboNode*>(children.data[i]), out);
  }
}

std::string escapeMarkupStart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string decodeHTMLEntities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  const std::string source = escapeMarkupStart(text);
  auto destroy = [](GumboOutput* output) { gumbo_destroy_output(&kGumboDefaultOptions, output); };
  std::unique_ptr<GumboOutput, decltype(destroy)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, source.data(), source.size()), destroy);
  std::string out;
  if (output) appendText(output->document, out);
  return out;
}

}  // namespace nb::write_detail
