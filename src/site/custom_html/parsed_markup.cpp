// The second look at administrator markup: what an HTML5 parser builds from it.
#include <gumbo.h>

#include <memory>
#include <string>
#include <vector>

#include "core/web/text.h"
#include "site/custom_html/markup_rules.h"

namespace nb::custom_html_detail {
namespace {

// The tree must be freed with the allocator that built it. parseMarkup changes only the error
// limit and the fragment fields of its copy of the options, so the defaults still match.
struct OutputDeleter {
  void operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};
using ParsedOutput = std::unique_ptr<GumboOutput, OutputDeleter>;

// The tree keeps pointers into html for original tags and values, so the text must outlive the
// returned output. As a fragment the markup is read as the content of a <div>; otherwise as a
// whole document, with the <html>, <head> and <body> the parser adds.
ParsedOutput parseMarkup(std::string_view html, bool as_fragment) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  if (as_fragment) {
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  return ParsedOutput(gumbo_parse_with_options(&options, html.data(), html.size()));
}

// A template node stores its data in v.element too. Leaving it out would skip the markup inside
// <template>.
bool isElement(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

// Every node below `root` in document order, without recursion: nesting depth is the author's.
template <typename Visit>
void walkTree(const GumboNode* root, Visit&& visit) {
  // This vector serves as the stack, so deep nesting costs heap memory instead of call stack.
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    visit(node);
    if (!isElement(node) && node->type != GUMBO_NODE_DOCUMENT) continue;
    const GumboVector& children =
        node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
    // Children are pushed last to first, so the first is popped next and document order holds. The
    // index runs from length down to 1 because an unsigned counter cannot fall below zero.
    for (unsigned i = children.length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
  }
}

// Elements the parser has no tag value for get their name from the source text:
// gumbo_tag_from_original_text narrows the piece to the bare name, so <Foo-Bar x="1"> gives
// "foo-bar".
std::string elementName(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return toLower(std::string_view(original.data, original.length));
}

// The first list holds for both rule sets, the second for ads alone. Script is absent because
// checkElement reports it for ads under its own message and custom markup may use it.
bool isForbiddenElement(std::string_view name, MarkupRules rules) {
  static constexpr std::string_view kCustom[] = {
      "html", "head", "body", "iframe", "object", "embed", "applet", "form", "base", "svg", "math"};
  static constexpr std::string_view kAdOnly[] = {"link", "meta", "style"};
  for (std::string_view tag : kCustom) {
    if (name == tag) return true;
  }
  if (rules == MarkupRules::Custom) return false;
  for (std::string_view tag : kAdOnly) {
    if (name == tag) return true;
  }
  return false;
}

// Follows the event pattern of the text checks: "on" and then letters only. "onclick" counts; "on"
// and "on-x" do not.
bool isEventAttribute(std::string_view name) {
  if (name.size() < 3 || toLower(name.substr(0, 2)) != "on") return false;
  for (char c : name.substr(2)) {
    // Setting bit 0x20 folds capitals, 'C' (0x43) to 'c' (0x63), and moves no character other than
    // a letter into a to z.
    const char lower = static_cast<char>(c | 0x20);
    if (lower < 'a' || lower > 'z') return false;
  }
  return true;
}

// The characters that RE2's \b treats as part of a word, so the name test below draws the same
// boundary as the resource pattern.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// src or href, also at the end of a longer name such as data-src.
bool isResourceAttribute(std::string_view name) {
  // "data-src" counts because "-" ends a word before "src"; "mysrc" does not, since "y" runs on
  // into it.
  const std::string lower = toLower(name);
  for (std::string_view word : {std::string_view("src"), std::string_view("href")}) {
    if (!std::string_view(lower).ends_with(word)) continue;
    const size_t start = lower.size() - word.size();
    if (start == 0 || !isWordChar(lower[start - 1])) return true;
  }
  return false;
}

// original_value still has its quotes, unlike the decoded value. The address rule covers quoted
// values only, as in the text pattern; unquoted ones still go through the scheme tests.
bool isQuoted(const GumboAttribute& attr) {
  const GumboStringPiece& raw = attr.original_value;
  return raw.length >= 2 && (raw.data[0] == '"' || raw.data[0] == '\'');
}

// The value as an address parser reads it: browsers drop tabs and line breaks anywhere in it.
std::string addressForm(const char* value) {
  std::string out;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p != '\t' && *p != '\n' && *p != '\r') out.push_back(*p);
  }
  return out;
}

// The steps of the text checks, in their order; a finding is kept per step.
enum Step { kScript, kForbidden, kEvent, kScheme, kDataHTML, kResource, kStepCount };

// Indexed by Step; a flag once set stays set for the rest of the walk.
struct Findings {
  bool hit[kStepCount] = {};
};

// The scheme tests run on the addressForm of the value, so "java", a line break and "script:" are
// read as one scheme. They apply whatever the attribute is called.
void checkAttribute(const GumboAttribute& attr, MarkupRules rules, Findings& findings) {
  const Patterns& p = patterns();
  if (isEventAttribute(attr.name)) findings.hit[kEvent] = true;
  const std::string value = addressForm(attr.value);
  if (rules == MarkupRules::Ad && RE2::PartialMatch(value, p.ad_scheme)) {
    findings.hit[kScheme] = true;
  }
  if (rules == MarkupRules::Custom) {
    if (RE2::PartialMatch(value, p.custom_scheme)) findings.hit[kScheme] = true;
    if (RE2::PartialMatch(value, p.data_html)) findings.hit[kDataHTML] = true;
  }
  if (isResourceAttribute(attr.name) && isQuoted(attr) && !resourceValueAllowed(attr.value)) {
    findings.hit[kResource] = true;
  }
}

void checkElement(const GumboElement& element, MarkupRules rules, Findings& findings) {
  const std::string name = elementName(element);
  if (rules == MarkupRules::Ad && name == "script") findings.hit[kScript] = true;
  if (isForbiddenElement(name, rules)) findings.hit[kForbidden] = true;
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    checkAttribute(*static_cast<const GumboAttribute*>(element.attributes.data[i]), rules,
                   findings);
  }
}

// Runs after the whole tree is walked, so the order of the steps decides and not the place in the
// markup: an event attribute followed by a forbidden element is reported as the forbidden element.
// kDataHTML is set under the custom rules alone.
Error firstFinding(const Findings& findings, MarkupRules rules) {
  const bool ad = rules == MarkupRules::Ad;
  const std::string_view messages[kStepCount] = {
      kMsgScriptTag, kMsgForbiddenTag, kMsgEventAttr, ad ? kMsgAdScheme : kMsgCustomScheme,
      kMsgDataHTML,  kMsgResourceURL};
  for (int step = 0; step < kStepCount; ++step) {
    if (findings.hit[step]) return refusal(messages[step]);
  }
  return Error();
}

// A comment's original text includes its delimiters, so one that runs to the end of the input
// lacks the closing "-->".
bool endsOpenComment(const GumboNode* node) {
  const GumboStringPiece& raw = node->v.text.original_text;
  return !std::string_view(raw.data, raw.length).ends_with("-->");
}

}  // namespace

// If the parser gives no tree the markup is refused, as nothing could be checked.
Error checkParsedMarkup(std::string_view html, MarkupRules rules) {
  ParsedOutput output = parseMarkup(html, true);
  if (!output) return refusal(kMsgForbiddenTag);
  Findings findings;
  // The fragment's nodes are the children of the <html> element the parser puts around them.
  const GumboVector& top = output->root->v.element.children;
  // Starting at the root itself would report the parser's own <html> as a forbidden element and
  // refuse every text.
  for (unsigned i = 0; i < top.length; ++i) {
    walkTree(static_cast<const GumboNode*>(top.data[i]), [&](const GumboNode* node) {
      if (isElement(node)) checkElement(node->v.element, rules, findings);
    });
  }
  return firstFinding(findings, rules);
}

// Parsed as a document, since that is how meta and link tags come to stand in a head. The html,
// head and body elements are passed over because the parser adds them itself.
Error checkParsedHead(std::string_view html, size_t tag_count, size_t comment_count) {
  ParsedOutput output = parseMarkup(html, false);
  if (!output) return refusal(kMsgHeadText);
  size_t tags = 0;
  size_t comments = 0;
  bool other_element = false;
  bool text_or_open_markup = false;
  walkTree(output->document, [&](const GumboNode* node) {
    if (isElement(node)) {
      const GumboTag tag = node->v.element.tag;
      if (tag == GUMBO_TAG_META || tag == GUMBO_TAG_LINK) {
        ++tags;
      } else if (tag != GUMBO_TAG_HTML && tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_BODY) {
        other_element = true;
      }
    } else if (node->type == GUMBO_NODE_COMMENT) {
      ++comments;
      if (endsOpenComment(node)) text_or_open_markup = true;
    } else if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA) {
      // Blank text between tags has a node type of its own and does not come here, so tags may
      // stand on separate lines.
      text_or_open_markup = true;
    }
  });
  if (other_element) return refusal(kMsgHeadTag);
  // The counts must agree with those of the text checks: if they kept two tags and the parser
  // built one, the two read the markup differently and it is refused.
  if (text_or_open_markup || tags != tag_count || comments != comment_count) {
    return refusal(kMsgHeadText);
  }
  return Error();
}

}  // namespace nb::custom_html_detail
