// Member HTML is parsed the way a browser parses it and written out again from the allow-list:
// elements that are not allowed lose their tags but keep their text, attributes that are not
// allowed are dropped, addresses are judged after entity decoding, and every text and
// attribute value is escaped again. Nothing of the input reaches the page unescaped.
#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/web/text.h"
#include "posts/sanitize/allow_list.h"
#include "posts/sanitize/html_fragment.h"
#include "posts/sanitize/inline_style.h"
#include "posts/sanitize/media_player.h"
#include "posts/sanitize/sanitize.h"
#include "posts/sanitize/url_check.h"

namespace nb {

namespace {

using sanitize_detail::AttributeHandling;
using sanitize_detail::ElementHandling;

// Browsers stop nesting at a few hundred levels; deeper elements are written as their text.
constexpr size_t kMaxElementDepth = 256;

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

void appendEscaped(std::string& out, std::string_view text) {
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    size_t width = 1;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&#34;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      case '\xC2':
        if (text.substr(i, kNoBreakSpace.size()) != kNoBreakSpace) continue;
        entity = "&nbsp;";
        width = kNoBreakSpace.size();
        break;
      default:
        continue;
    }
    out.append(text.substr(plain_from, i - plain_from));
    out.append(entity);
    plain_from = i + width;
    i += width - 1;
  }
  out.append(text.substr(plain_from));
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "src", or a name ending in "src" after a non-word character such as "data-src".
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

bool startsWithNewline(const GumboVector& children) {
  if (children.length == 0) return false;
  const auto* first = static_cast<const GumboNode*>(children.data[0]);
  return (first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
         first->v.text.text[0] == '\n';
}

class RichHTMLWriter {
 public:
  std::string write(const GumboVector& nodes) {
    descend(nodes, nullptr);
    while (!open_.empty()) step();
    return std::move(out_);
  }

 private:
  // A node whose children are being written; the tree is walked without recursion so that
  // any depth of nesting is safe.
  struct OpenNode {
    const GumboVector* children;
    unsigned next;
    const char* end_tag;  // nullptr when the node's own tags are not written
  };

  void step() {
    OpenNode& top = open_.back();
    if (top.next < top.children->length) {
      visit(static_cast<const GumboNode*>(top.children->data[top.next++]));
      return;
    }
    if (top.end_tag != nullptr) {
      out_.append("</").append(top.end_tag).append(">");
      --element_depth_;
    }
    open_.pop_back();
  }

  void descend(const GumboVector& children, const char* end_tag) {
    if (end_tag != nullptr) ++element_depth_;
    open_.push_back(OpenNode{&children, 0, end_tag});
  }

  void visit(const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        appendEscaped(out_, node->v.text.text);
        break;
      case GUMBO_NODE_ELEMENT:
        visitElement(node->v.element);
        break;
      case GUMBO_NODE_DOCUMENT:
        descend(node->v.document.children, nullptr);
        break;
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_TEMPLATE:
        break;
    }
  }

  void visitElement(const GumboElement& element) {
    ElementHandling handling = sanitize_detail::elementHandling(element.tag);
    if (handling == ElementHandling::kDropWithContent) return;
    // SVG and MathML never reach the page; their text does, like that of any unknown element.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) handling = ElementHandling::kUnwrap;
    if (handling == ElementHandling::kKeep && element_depth_ >= kMaxElementDepth) {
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
        descend(element.children, nullptr);
        break;
      case ElementHandling::kDropWithContent:
        break;
    }
  }

  void writeElement(const GumboElement& element) {
    const char* name = gumbo_normalized_tagname(element.tag);
    out_.append("<").append(name);
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      writeAttribute(element.tag, *static_cast<const GumboAttribute*>(element.attributes.data[i]));
    }
    if (sanitize_detail::isVoidElement(element.tag)) {
      out_.append(" />");
      return;
    }
    out_.append(">");
    // The parser drops a newline right after <pre>, so one that belongs to the text is doubled.
    if (element.tag == GUMBO_TAG_PRE && startsWithNewline(element.children)) out_.append("\n");
    descend(element.children, name);
  }

  void writeAttribute(GumboTag tag, const GumboAttribute& attribute) {
    std::string_view name = attribute.name;
    std::string_view value = attribute.value;
    std::string scrubbed;
    switch (sanitize_detail::attributeHandling(tag, name)) {
      case AttributeHandling::kDrop:
        return;
      case AttributeHandling::kKeep:
        break;
      case AttributeHandling::kURL:
        if (!sanitize_detail::isSafeURL(value)) value = "#";
        break;
      case AttributeHandling::kStyle:
        scrubbed = sanitize_detail::scrubInlineStyle(value);
        if (scrubbed.empty()) return;
        value = scrubbed;
        break;
    }
    out_.append(" ").append(name).append("=\"");
    appendEscaped(out_, value);
    out_.append("\"");
  }

  // The player replaces the element and what it holds (sources, tracks, fallback text). An
  // element never closed holds the rest of the body, which then stays.
  void writeMediaPlayer(const GumboElement& element) {
    out_.append(sanitize_detail::safeMediaHTML(gumbo_normalized_tagname(element.tag),
                                               trimSpace(mediaSource(element))));
    if (!hasWrittenEndTag(element)) descend(element.children, nullptr);
  }

  std::string out_;
  std::vector<OpenNode> open_;
  size_t element_depth_ = 0;
};

}  // namespace

std::string SanitizeRichHTML(std::string_view html) {
  std::string trimmed = trimSpace(html);
  if (trimmed.empty()) return "";
  sanitize_detail::HTMLFragment fragment(trimmed);
  return RichHTMLWriter().write(fragment.nodes());
}

}  // namespace nb
