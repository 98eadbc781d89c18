/*
 * Checks parsed HTML for links that lack the required rel tokens and for attributes that page
 * scripts or anchors could latch on to. Both public functions run a visitor over the elements
 * through one shared traversal, which owns the Gumbo tree and frees it at the end. Visitors must
 * therefore copy what they keep, and they do so by building strings.
 */
#include "link_check.h"

#include <gumbo.h>

#include <algorithm>
#include <sstream>

namespace nb::testing_support {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Folds ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> tokens(std::string_view text) {
  std::istringstream in{lowered(text)};
  std::vector<std::string> out;
  for (std::string token; in >> token;) out.push_back(token);
  return out;
}

// Compares whole tokens, so "noopener" does not count as "opener".
bool has(const std::vector<std::string>& list, std::string_view token) {
  return std::find(list.begin(), list.end(), token) != list.end();
}

const char* attributeOf(const GumboElement& element, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
  // Null means the attribute is absent, while an empty value gives an empty string. The pointer
  // belongs to the tree.
  return attribute == nullptr ? nullptr : attribute->value;
}

template <typename Visit>
void forEachElement(std::string_view html, Visit visit) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  // An explicit stack keeps deep nesting off the call stack. The last child pushed is visited
  // first, so findings do not follow document order.
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    visit(node->v.element);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
}

void checkAnchor(const GumboElement& element, LinkFinding& finding) {
  const char* href = attributeOf(element, "href");
  const char* rel = attributeOf(element, "rel");
  const char* target = attributeOf(element, "target");
  const std::vector<std::string> rels = tokens(rel == nullptr ? "" : rel);
  std::string_view address = href == nullptr ? "" : href;
  const size_t first = address.find_first_not_of(" \t\n\r\f");
  // An empty or blank href counts as leading away, since it addresses the page itself and not a
  // fragment. The npos test must come before the indexing. " #x" is a fragment despite its blank.
  const bool leads_away =
      href != nullptr && (first == std::string_view::npos || address[first] != '#');
  if (leads_away) {
    ++finding.links;
    for (const char* wanted : {"nofollow", "ugc", "noopener"}) {
      // Each missing token is its own problem: rel="nofollow" alone gives two.
      if (!has(rels, wanted)) finding.problems.push_back(std::string("no ") + wanted + ": " + href);
    }
  }
  if (has(rels, "opener")) finding.problems.push_back("rel opener");
  // Applies to fragment links and anchors without href as well.
  if (target != nullptr && !has(rels, "noopener")) {
    finding.problems.push_back(std::string("target without noopener: ") + target);
  }
}

}  // namespace

LinkFinding linkProblems(std::string_view html) {
  LinkFinding finding;
  forEachElement(html, [&](const GumboElement& element) {
    switch (element.tag) {
      case GUMBO_TAG_A:
        checkAnchor(element, finding);
        break;
      case GUMBO_TAG_AREA:
      case GUMBO_TAG_FORM:
      case GUMBO_TAG_BASE:
        // These elements are reported for being there at all, whatever their attributes.
        finding.problems.push_back(std::string(gumbo_normalized_tagname(element.tag)) + " kept");
        break;
      default:
        break;
    }
  });
  return finding;
}

std::vector<std::string> pageHooks(std::string_view html) {
  std::vector<std::string> hooks;
  forEachElement(html, [&](const GumboElement& element) {
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view name = attribute->name;
      const std::string_view value = attribute->value;
      // The three names are exempt on images only; the same attribute on a div is reported.
      const bool image_own =
          element.tag == GUMBO_TAG_IMG &&
          (name == "data-src" || name == "data-original" || name == "data-attach-key");
      if (name.starts_with("data-") && !image_own) hooks.push_back(std::string(name));
      // The prefix keeps ids of user content apart from the page's own: "user-content-a" passes,
      // "top" is listed as "id=top".
      if ((name == "id" || name == "name") && !value.starts_with("user-content-")) {
        hooks.push_back(std::string(name) + "=" + std::string(value));
      }
    }
  });
  return hooks;
}

}  // namespace nb::testing_support
