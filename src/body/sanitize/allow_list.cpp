/*
 * Answers, for a gumbo tag and an attribute name, what becomes of them in sanitised HTML, and
 * rewrites class and id values to match. The constant lists below are merged once into a table
 * indexed by tag, which is only read afterwards. A tag on none of the lists is unwrapped, and an
 * attribute that no rule admits is dropped. Attribute decisions combine rules for all elements
 * with the element's own list, and the order of the tests is part of the policy.
 */
#include "body/sanitize/allow_list.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace nb::sanitize_detail {

namespace {

using AttributeList = std::span<const std::string_view>;

// The defaults are the rule for an unlisted tag: unwrapped, with no attributes of its own. The
// span does not own its names, so it must point at arrays that live as long as the table, as the
// constants below do.
struct ElementRule {
  ElementHandling handling = ElementHandling::kUnwrap;
  AttributeList attributes;  // beyond the global ones
};

// N must equal the number of names given: a larger N would compile and pad the list with empty
// names.
template <size_t N>
using Names = std::array<std::string_view, N>;

constexpr Names<3> kAnchorAttributes = {"href", "name", "hreflang"};
// The data attributes an image keeps are the site's own: the lazy-image loader reads its address
// from data-src (data-original as the older name), and the healing of image-host links finds the
// attachment by data-attach-key. No other data attribute of a body is kept: the page's scripts
// find their own elements by data attributes, and a body must not offer them one.
constexpr Names<12> kImageAttributes = {"src",      "alt",      "width",         "height",
                                        "border",   "hspace",   "vspace",        "loading",
                                        "decoding", "data-src", "data-original", "data-attach-key"};
constexpr Names<3> kOrderedListAttributes = {"start", "type", "reversed"};
constexpr Names<1> kTypeAttribute = {"type"};
constexpr Names<2> kListItemAttributes = {"value", "type"};
constexpr Names<7> kTableAttributes = {"border",  "cellpadding", "cellspacing", "width",
                                       "summary", "frame",       "rules"};
constexpr Names<9> kCellAttributes = {"colspan", "rowspan", "valign", "width", "height",
                                      "scope",   "headers", "abbr",   "nowrap"};
constexpr Names<2> kRowAttributes = {"valign", "height"};
constexpr Names<1> kValignAttribute = {"valign"};
constexpr Names<3> kColumnAttributes = {"span", "width", "valign"};
constexpr Names<2> kFontAttributes = {"face", "size"};
constexpr Names<3> kRuleAttributes = {"size", "width", "noshade"};
constexpr Names<1> kCiteAttribute = {"cite"};
constexpr Names<2> kEditAttributes = {"cite", "datetime"};
constexpr Names<1> kDatetimeAttribute = {"datetime"};
constexpr Names<1> kOpenAttribute = {"open"};

// Kept unchanged on whichever element carries them, without a look at the element's own list.
constexpr Names<4> kGlobalAttributes = {"title", "lang", "dir", "align"};
// Attributes whose value is a list of ids of the same page.
constexpr Names<9> kIdListAttributes = {
    "headers",      "aria-labelledby", "aria-describedby", "aria-controls",     "aria-owns",
    "aria-flowto",  "aria-details",    "aria-errormessage", "aria-activedescendant"};
// Being listed here admits nothing by itself. The element's own list must hold the name first:
// "href" on a div is dropped, on an anchor it is treated as an address.
constexpr Names<5> kURLAttributes = {"href", "src", "cite", "data-src", "data-original"};
// Sizes of boxes, bounded like the style properties they stand for. A font's size is not among
// them: a browser knows only seven font sizes.
constexpr Names<7> kSizeAttributes = {"width",       "height", "border", "cellpadding",
                                      "cellspacing", "hspace", "vspace"};

struct TagAttributes {
  GumboTag tag;
  AttributeList attributes;
};

// Elements with attributes of their own besides the global ones. A new attribute needs an entry in
// the list named here, and one in kURLAttributes or kSizeAttributes if its value must be checked,
// since otherwise it is kept as it stands.
constexpr std::array kElementsWithAttributes = {
    TagAttributes{GUMBO_TAG_A, kAnchorAttributes},
    TagAttributes{GUMBO_TAG_IMG, kImageAttributes},
    TagAttributes{GUMBO_TAG_OL, kOrderedListAttributes},
    TagAttributes{GUMBO_TAG_UL, kTypeAttribute},
    TagAttributes{GUMBO_TAG_LI, kListItemAttributes},
    TagAttributes{GUMBO_TAG_TABLE, kTableAttributes},
    TagAttributes{GUMBO_TAG_TD, kCellAttributes},
    TagAttributes{GUMBO_TAG_TH, kCellAttributes},
    TagAttributes{GUMBO_TAG_TR, kRowAttributes},
    TagAttributes{GUMBO_TAG_THEAD, kValignAttribute},
    TagAttributes{GUMBO_TAG_TBODY, kValignAttribute},
    TagAttributes{GUMBO_TAG_TFOOT, kValignAttribute},
    TagAttributes{GUMBO_TAG_COL, kColumnAttributes},
    TagAttributes{GUMBO_TAG_COLGROUP, kColumnAttributes},
    TagAttributes{GUMBO_TAG_FONT, kFontAttributes},
    TagAttributes{GUMBO_TAG_HR, kRuleAttributes},
    TagAttributes{GUMBO_TAG_BLOCKQUOTE, kCiteAttribute},
    TagAttributes{GUMBO_TAG_Q, kCiteAttribute},
    TagAttributes{GUMBO_TAG_DEL, kEditAttributes},
    TagAttributes{GUMBO_TAG_INS, kEditAttributes},
    TagAttributes{GUMBO_TAG_TIME, kDatetimeAttribute},
    TagAttributes{GUMBO_TAG_DETAILS, kOpenAttribute},
};

// Kept with the global attributes only.
constexpr std::array kPlainElements = {
    GUMBO_TAG_ABBR,    GUMBO_TAG_ACRONYM,    GUMBO_TAG_ADDRESS, GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,
    GUMBO_TAG_B,       GUMBO_TAG_BDI,        GUMBO_TAG_BDO,     GUMBO_TAG_BIG,     GUMBO_TAG_BR,
    GUMBO_TAG_CAPTION, GUMBO_TAG_CENTER,     GUMBO_TAG_CITE,    GUMBO_TAG_CODE,    GUMBO_TAG_DD,
    GUMBO_TAG_DFN,     GUMBO_TAG_DIV,        GUMBO_TAG_DL,      GUMBO_TAG_DT,      GUMBO_TAG_EM,
    GUMBO_TAG_FIGURE,  GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FOOTER,  GUMBO_TAG_H1,      GUMBO_TAG_H2,
    GUMBO_TAG_H3,      GUMBO_TAG_H4,         GUMBO_TAG_H5,      GUMBO_TAG_H6,      GUMBO_TAG_HEADER,
    GUMBO_TAG_I,       GUMBO_TAG_KBD,        GUMBO_TAG_MARK,    GUMBO_TAG_P,       GUMBO_TAG_PRE,
    GUMBO_TAG_RP,      GUMBO_TAG_RT,         GUMBO_TAG_RUBY,    GUMBO_TAG_S,       GUMBO_TAG_SAMP,
    GUMBO_TAG_SECTION, GUMBO_TAG_SMALL,      GUMBO_TAG_SPAN,    GUMBO_TAG_STRIKE,  GUMBO_TAG_STRONG,
    GUMBO_TAG_SUB,     GUMBO_TAG_SUMMARY,    GUMBO_TAG_SUP,     GUMBO_TAG_TT,      GUMBO_TAG_U,
    GUMBO_TAG_VAR,     GUMBO_TAG_WBR,
};

// Content that is never shown as text: code, styles, templates, a title, and what a browser
// shows only with scripting turned off.
constexpr std::array kDroppedElements = {GUMBO_TAG_SCRIPT, GUMBO_TAG_STYLE, GUMBO_TAG_TEMPLATE,
                                         GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TITLE};

// Lists void elements that are also kept. One that is unwrapped, such as input, needs no entry, as
// its tag is not written.
constexpr std::array kVoidElements = {GUMBO_TAG_BR, GUMBO_TAG_COL, GUMBO_TAG_HR, GUMBO_TAG_IMG,
                                      GUMBO_TAG_WBR};

using RuleTable = std::array<ElementRule, GUMBO_TAG_LAST + 1>;

// Starts with each tag unwrapped and lets later steps overwrite earlier ones. A tag listed both as
// kept and as dropped would therefore end up dropped.
RuleTable buildRuleTable() {
  RuleTable table{};
  for (GumboTag tag : kPlainElements) table[tag].handling = ElementHandling::kKeep;
  for (const TagAttributes& entry : kElementsWithAttributes) {
    // Replaces the whole rule, so the attributes take effect even if the tag was set as a plain
    // element above.
    table[entry.tag] = ElementRule{ElementHandling::kKeep, entry.attributes};
  }
  for (GumboTag tag : kDroppedElements) table[tag].handling = ElementHandling::kDropWithContent;
  // The attribute lists of both stay empty, so attributeHandling would drop a "src" here.
  table[GUMBO_TAG_VIDEO].handling = ElementHandling::kMediaPlayer;
  table[GUMBO_TAG_AUDIO].handling = ElementHandling::kMediaPlayer;
  return table;
}

// The table is built on the first call; C++ makes that initialisation of a local static
// thread-safe. A tag value beyond the table is given the rule of an unknown tag, which keeps the
// index in range.
const ElementRule& ruleFor(GumboTag tag) {
  static const RuleTable kTable = buildRuleTable();
  return kTable[tag <= GUMBO_TAG_LAST ? tag : GUMBO_TAG_UNKNOWN];
}

// Compares exactly, so names must arrive in lower case.
bool contains(AttributeList list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Capitals are left out because attribute names arrive lower-cased; isCodeLanguageClass, which
// reads class names, adds them itself.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// "aria-…" names made only of plain characters.
bool isAriaAttribute(std::string_view name) {
  constexpr std::string_view kPrefix = "aria-";
  // The length test refuses the bare prefix "aria-".
  return name.size() > kPrefix.size() && name.starts_with(kPrefix) &&
         std::all_of(name.begin() + kPrefix.size(), name.end(), isNameChar);
}

// The table names must match those given to the Markdown renderer in markdownOptions()
// (render_body.cpp). If one is renamed there alone, sanitising strips the class from rendered
// tables.
constexpr Names<4> kOwnClasses = {"task-list-item", "table-wrap", "nb-md-table-wrap",
                                   "nb-md-table"};
constexpr std::string_view kCodeLanguagePrefix = "language-";

// Something must follow the prefix: "language-" alone is refused, while "language-C#" and
// "language-c++" pass.
bool isCodeLanguageClass(std::string_view name) {
  if (name.size() <= kCodeLanguagePrefix.size() || !name.starts_with(kCodeLanguagePrefix)) {
    return false;
  }
  return std::all_of(name.begin() + kCodeLanguagePrefix.size(), name.end(), [](char c) {
    return isNameChar(c) || (c >= 'A' && c <= 'Z') || c == '+' || c == '#';
  });
}

// The characters that HTML counts as white space; they separate ids in a list as well as class
// names.
bool isClassSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// Walks the value name by name and copies those allowed, in their order and with repeats: "btn
// language-cpp  table-wrap" gives "language-cpp table-wrap". The result is empty when no name is
// allowed.
std::string keepOwnClasses(std::string_view value) {
  std::string kept;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && isClassSpace(value[i])) ++i;
    size_t end = i;
    while (end < value.size() && !isClassSpace(value[end])) ++end;
    std::string_view name = value.substr(i, end - i);
    // The name is empty when the value ends in blanks.
    if (!name.empty() && (contains(kOwnClasses, name) || isCodeLanguageClass(name))) {
      if (!kept.empty()) kept.push_back(' ');
      kept.append(name);
    }
    i = end;
  }
  return kept;
}

ElementHandling elementHandling(GumboTag tag) { return ruleFor(tag).handling; }

bool isVoidElement(GumboTag tag) {
  return std::find(kVoidElements.begin(), kVoidElements.end(), tag) != kVoidElements.end();
}

// Applying it twice changes nothing more: "top" becomes "user-content-top" and then stays so. An
// empty value yields the bare prefix.
std::string withUserContentPrefix(std::string_view value) {
  if (value.starts_with(kUserContentPrefix)) return std::string(value);
  return std::string(kUserContentPrefix).append(value);
}

// Prefixes id by id, so a mixed list comes out uniform: "a user-content-b" gives "user-content-a
// user-content-b". A blank list gives an empty string. References made here match the ids of the
// body because both go through withUserContentPrefix.
std::string withUserContentPrefixes(std::string_view ids) {
  std::string out;
  size_t i = 0;
  while (i < ids.size()) {
    while (i < ids.size() && isClassSpace(ids[i])) ++i;
    size_t end = i;
    while (end < ids.size() && !isClassSpace(ids[end])) ++end;
    // Trailing blanks leave an empty range, which must not become a bare prefix.
    if (end > i) {
      if (!out.empty()) out.push_back(' ');
      out += withUserContentPrefix(ids.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

// The first matching test wins. Those before the lookup in the element's own list hold for any
// tag, or name their tag; the ones after it merely choose how an attribute already admitted is
// written.
AttributeHandling attributeHandling(GumboTag tag, std::string_view name) {
  if (name == "style") return AttributeHandling::kStyle;
  // On an anchor, "name" is a link target just like an id. On other elements it goes on to the
  // tests below.
  if (name == "id" || (name == "name" && tag == GUMBO_TAG_A)) return AttributeHandling::kAnchorName;
  // Must precede the aria test, which would keep "aria-labelledby" unchanged and leave it pointing
  // at ids without the prefix.
  if (contains(kIdListAttributes, name)) return AttributeHandling::kIdList;
  if (name == "class") return AttributeHandling::kClass;
  if (tag == GUMBO_TAG_A && (name == "rel" || name == "target"))
    return AttributeHandling::kLinkRule;
  if (isAriaAttribute(name) || contains(kGlobalAttributes, name)) return AttributeHandling::kKeep;
  // From here on the attribute is known to be on the element's own list.
  if (!contains(ruleFor(tag).attributes, name)) return AttributeHandling::kDrop;
  if (contains(kURLAttributes, name)) return AttributeHandling::kURL;
  // "size" depends on the tag: on a rule it is a thickness to be bounded, on a font it is kept as
  // it is.
  if (contains(kSizeAttributes, name) || (tag == GUMBO_TAG_HR && name == "size")) {
    return AttributeHandling::kSize;
  }
  return AttributeHandling::kKeep;
}

}  // namespace nb::sanitize_detail
