#include "body/sanitize/tree_writer.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "body/sanitize/allow_list.h"
#include "body/sanitize/html_output.h"
#include "body/sanitize/link_rule.h"
#include "body/sanitize/media_player.h"
#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "src", or a name ending in "src" after a non-word character, such as "data-src".
bool isSourceAttribute(std::string_view name) {
  if (!name.ends_with("src")) return false;
  return name.size() == 3 || !isWordChar(name[name.size() - 4]);
}

std::string_view mediaSource(const GumboElement& element) {
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (isSourceAttribute(attribute->name)) return attribute->value;
  }
  return "";
}

bool hasWrittenEndTag(const GumboElement& element) { return element.original_end_tag.length > 0; }

// A browser reading a list item, a description term or detail, or a ruby text closes open
// elements up to the nearest one of its kind, looking through divs and paragraphs, even outside
// the body: a body is shown inside the page's own lists and boxes, where it would close them and
// leave the rest of the page misplaced. Such an element is written only right inside the element
// that holds it; elsewhere only its content is.
bool fitsWrittenParent(GumboTag tag, GumboTag parent) {
  switch (tag) {
    case GUMBO_TAG_LI:
      return parent == GUMBO_TAG_UL || parent == GUMBO_TAG_OL;
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT:
      return parent == GUMBO_TAG_DL;
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RP:
      return parent == GUMBO_TAG_RUBY;
    default:
      return true;
  }
}

class TreeWriter {
 public:
  std::string write(const GumboVector& nodes) {
    descend(nodes, GUMBO_TAG_LAST);
    while (!open_.empty()) step();
    return std::move(out_);
  }

 private:
  // A node whose children are being written. The tree is walked without recursion, so any
  // depth of nesting is safe.
  struct OpenNode {
    const GumboVector* children;
    unsigned next;
    GumboTag end_tag;      // GUMBO_TAG_LAST when the node's own tags are not written
    size_t content_start;  // where the node's content begins in the output
  };

  void step() {
    OpenNode& top = open_.back();
    if (top.next < top.children->length) {
      visit(static_cast<const GumboNode*>(top.children->data[top.next++]));
      return;
    }
    if (top.end_tag == GUMBO_TAG_PRE) keepLeadingNewlineOfPre(out_, top.content_start);
    if (top.end_tag != GUMBO_TAG_LAST) appendEndTag(out_, top.end_tag);
    open_.pop_back();
  }

  // The innermost element whose tags are written; GUMBO_TAG_LAST at the top of the body.
  GumboTag writtenParent() const {
    for (auto node = open_.rbegin(); node != open_.rend(); ++node) {
      if (node->end_tag != GUMBO_TAG_LAST) return node->end_tag;
    }
    return GUMBO_TAG_LAST;
  }

  // A link inside a link (kept apart by an element that is not written) is read by a browser as
  // two links side by side, and the site's rewriting of download links takes a link to end at
  // its first end tag: the inner one gives only its content.
  bool insideWrittenAnchor() const {
    return std::any_of(open_.begin(), open_.end(),
                       [](const OpenNode& node) { return node.end_tag == GUMBO_TAG_A; });
  }

  void descend(const GumboVector& children, GumboTag end_tag) {
    open_.push_back(OpenNode{&children, 0, end_tag, out_.size()});
  }

  void visit(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        appendEscaped(out_, node->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT:
        visitElement(*node);
        break;
      case GUMBO_NODE_DOCUMENT:
        descend(node->v.document.children, GUMBO_TAG_LAST);
        break;
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
    }
  }

  void visitElement(const GumboNode& node) {
    const GumboElement& element = node.v.element;
    ElementHandling handling = elementHandling(element.tag);
    if (handling == ElementHandling::kDropWithContent) return;
    // Elements the parser implied (a tbody, say) are left for the browser to imply again, so
    // that what the author wrote comes out as written.
    bool implied = (node.parse_flags & GUMBO_INSERTION_IMPLIED) != 0;
    if (implied || element.tag_namespace != GUMBO_NAMESPACE_HTML ||
        !fitsWrittenParent(element.tag, writtenParent()) ||
        (element.tag == GUMBO_TAG_A && insideWrittenAnchor())) {
      handling = ElementHandling::kUnwrap;
    }
    switch (handling) {
      case ElementHandling::kKeep:
        writeElement(element);
        break;
      case ElementHandling::kMediaPlayer:
        writeMediaPlayer(element);
        break;
      case ElementHandling::kUnwrap:
      case ElementHandling::kDropWithContent:
        descend(element.children, GUMBO_TAG_LAST);
        break;
    }
  }

  // The parser keeps only the first of attributes with the same name.
  void writeElement(const GumboElement& element) {
    appendStartTagBegin(out_, element.tag);
    AnchorLinkRule link_rule;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      if (element.tag == GUMBO_TAG_A) link_rule.note(attribute->name, attribute->value);
      appendAttribute(out_, element.tag, attribute->name, attribute->value);
    }
    if (element.tag == GUMBO_TAG_A) link_rule.appendTo(out_);
    appendStartTagEnd(out_, element.tag);
    if (isVoidElement(element.tag)) return;
    descend(element.children, element.tag);
  }

  // The player replaces the element and what it holds (sources, tracks, fallback text). An
  // element never closed holds the rest of the body, which then stays.
  void writeMediaPlayer(const GumboElement& element) {
    out_.append(
        safeMediaHTML(gumbo_normalized_tagname(element.tag), trimSpace(mediaSource(element))));
    if (!hasWrittenEndTag(element)) descend(element.children, GUMBO_TAG_LAST);
  }

  std::string out_;
  std::vector<OpenNode> open_;
};

}  // namespace

std::string writeSanitizedTree(const GumboVector& nodes) { return TreeWriter().write(nodes); }

}  // namespace nb::sanitize_detail
