#include "body/sanitize/parse_guard.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "body/sanitize/tag_reader.h"
#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

constexpr size_t kNone = std::string_view::npos;

// An empty comment: invisible, and no character around it can join with it into a tag.
constexpr std::string_view kRemovedTag = "<!---->";

template <size_t N>
using Names = std::array<std::string_view, N>;

constexpr Names<4> kDroppedWithContent = {"script", "style", "noscript", "title"};
constexpr Names<8> kReadAsHTML = {"textarea", "xmp",       "iframe", "noembed",
                                  "noframes", "plaintext", "svg",    "math"};

// Start tags that never stay open in the parser's stack.
constexpr Names<23> kNeverOpen = {"area",   "base",  "basefont", "bgsound", "br",      "col",
                                  "embed",  "frame", "hr",       "image",   "img",     "input",
                                  "keygen", "link",  "meta",     "param",   "source",  "track",
                                  "wbr",    "html",  "head",     "body",    "frameset"};

// Elements whose end tag the parser honours through any of kImpliedEnd above them.
constexpr Names<38> kClosesThroughImplied = {
    "address", "applet",  "article", "aside",   "blockquote", "button",  "caption",  "center",
    "dd",      "details", "dir",     "div",     "dl",         "dt",      "fieldset", "figcaption",
    "figure",  "footer",  "h1",      "h2",      "h3",         "h4",      "h5",       "h6",
    "header",  "hgroup",  "li",      "listing", "main",       "marquee", "menu",     "nav",
    "object",  "ol",      "p",       "pre",     "section",    "ul"};

// Elements the parser closes implicitly ("generate implied end tags"); none bounds a scope.
constexpr Names<10> kImpliedEnd = {"dd", "dt", "li", "optgroup", "option",
                                   "p",  "rb", "rp", "rt",       "rtc"};

constexpr Names<8> kTableParts = {"caption", "colgroup", "tbody", "thead",
                                  "tfoot",   "tr",       "td",    "th"};
constexpr Names<5> kRowParts = {"tr", "td", "th", "caption", "colgroup"};
constexpr Names<2> kCells = {"td", "th"};

template <size_t N>
bool isOneOf(const Names<N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A start tag of `opening` closes an element `open` that is the current node.
bool closesSibling(std::string_view opening, std::string_view open) {
  if (opening == open) {
    return isOneOf(kImpliedEnd, opening) || isOneOf(kCells, opening) || opening == "tr" ||
           opening == "tbody" || opening == "thead" || opening == "tfoot";
  }
  bool definition_pair = (opening == "dd" || opening == "dt") && (open == "dd" || open == "dt");
  bool cell_pair = isOneOf(kCells, opening) && isOneOf(kCells, open);
  return definition_pair || cell_pair;
}

// Whether the end tag of `closing` closes it even with `above` still open above it.
bool closesThrough(std::string_view closing, std::string_view above) {
  if (isOneOf(kClosesThroughImplied, closing) && isOneOf(kImpliedEnd, above)) return true;
  if (closing == "table") return isOneOf(kImpliedEnd, above) || isOneOf(kTableParts, above);
  if (closing == "tbody" || closing == "thead" || closing == "tfoot") {
    return isOneOf(kImpliedEnd, above) || isOneOf(kRowParts, above);
  }
  if (closing == "tr" || isOneOf(kCells, closing)) {
    return isOneOf(kImpliedEnd, above) || (closing == "tr" && isOneOf(kCells, above));
  }
  return false;
}

bool isEndTagOf(std::string_view html, size_t lt, std::string_view name) {
  size_t after = lt + 2 + name.size();
  if (after > html.size() || toLower(html.substr(lt + 2, name.size())) != name) return false;
  return after == html.size() || isTagSpace(html[after]) || html[after] == '/' ||
         html[after] == '>';
}

class ParseGuard {
 public:
  explicit ParseGuard(std::string_view html) : html_(html) {}

  std::string run() {
    for (size_t i = html_.find('<'); i != kNone && i + 1 < html_.size(); i = html_.find('<', i)) {
      i = step(i);
    }
    out_.append(html_.substr(std::min(copied_, html_.size())));
    return std::move(out_);
  }

 private:
  // Handles the markup at `lt` and answers where reading goes on (kNone: nowhere).
  size_t step(size_t lt) {
    char next = html_[lt + 1];
    if (next == '!') return html_.substr(lt, 4) == "<!--" ? afterComment(lt + 4) : after('>', lt);
    if (next == '?') return after('>', lt);
    if (next == '/') return endTagOrBogusComment(lt);
    if (isAsciiAlpha(next)) return startTag(lt);
    return lt + 1;
  }

  size_t after(char c, size_t from) const {
    size_t at = html_.find(c, from);
    return at == kNone ? kNone : at + 1;
  }

  // Comment ends as the tokenizer finds them: "<!-->", "<!--->", then "--" followed by any
  // further dashes and ">" or "!>".
  size_t afterComment(size_t body) const {
    if (html_.substr(body, 1) == ">") return body + 1;
    if (html_.substr(body, 2) == "->") return body + 2;
    for (size_t dashes = html_.find("--", body); dashes != kNone;
         dashes = html_.find("--", dashes)) {
      size_t at = html_.find_first_not_of('-', dashes);
      if (at == kNone) return kNone;
      if (html_[at] == '>') return at + 1;
      if (html_.substr(at, 2) == "!>") return at + 2;
      dashes = at;
    }
    return kNone;
  }

  size_t endTagOrBogusComment(size_t lt) {
    if (lt + 2 >= html_.size()) return kNone;
    char first = html_[lt + 2];
    if (first == '>') return lt + 3;
    if (!isAsciiAlpha(first)) return after('>', lt);
    if (!readTag(html_, lt, tag_)) return kNone;
    if (tag_.attributes.size() > kMaxAttributes) {
      remove(tag_.begin, tag_.end);
    } else {
      closeElement(tag_.name);
    }
    return tag_.end;
  }

  size_t startTag(size_t lt) {
    if (!readTag(html_, lt, tag_)) return kNone;
    if (isOneOf(kDroppedWithContent, tag_.name)) return removeWithContent(tag_);
    if (tag_.attributes.size() > kMaxAttributes || isOneOf(kReadAsHTML, tag_.name)) {
      remove(tag_.begin, tag_.end);
    } else {
      openElement(tag_);
    }
    return tag_.end;
  }

  // Removes the element through its end tag. Without an end tag only the start tag goes, and
  // what follows it is read as ordinary HTML.
  size_t removeWithContent(const RawTag& tag) {
    size_t at = endTagAfter(tag.name, tag.end);
    RawTag end_tag;
    size_t end = at != kNone && readTag(html_, at, end_tag) ? end_tag.end : tag.end;
    remove(tag.begin, end);
    return end;
  }

  // Where the first end tag of `name` at or after `from` begins. Searches only move forward,
  // and the last answer for each name is kept, so all of them together read the text once.
  size_t endTagAfter(const std::string& name, size_t from) {
    auto [known, inserted] = end_tags_.try_emplace(name, EndTagSearch{0, 0});
    EndTagSearch& search = known->second;
    if (!inserted && search.searched_from <= from &&
        (search.found == kNone || search.found >= from)) {
      return search.found;
    }
    size_t at = html_.find("</", from);
    while (at != kNone && !isEndTagOf(html_, at, name)) at = html_.find("</", at + 2);
    search = EndTagSearch{from, at};
    return at;
  }

  void openElement(const RawTag& tag) {
    if (isOneOf(kNeverOpen, tag.name)) return;
    bool replaces_sibling = !open_.empty() && closesSibling(tag.name, open_.back());
    if (replaces_sibling) {
      open_.pop_back();
    } else if (open_.size() >= kMaxNesting) {
      remove(tag.begin, tag.end);
      return;
    }
    open_.push_back(tag.name);
  }

  void closeElement(const std::string& name) {
    for (size_t k = open_.size(); k-- > 0;) {
      if (open_[k] == name) {
        open_.resize(k);
        return;
      }
      if (!closesThrough(name, open_[k])) return;
    }
  }

  void remove(size_t begin, size_t end) {
    out_.append(html_.substr(copied_, begin - copied_));
    out_.append(kRemovedTag);
    copied_ = end;
  }

  struct EndTagSearch {
    size_t searched_from;
    size_t found;  // kNone: no such end tag after searched_from
  };

  std::string_view html_;
  std::string out_;
  size_t copied_ = 0;
  std::vector<std::string> open_;
  std::unordered_map<std::string, EndTagSearch> end_tags_;
  RawTag tag_;
};

}  // namespace

std::string prepareForParser(std::string_view html) { return ParseGuard(html).run(); }

}  // namespace nb::sanitize_detail
