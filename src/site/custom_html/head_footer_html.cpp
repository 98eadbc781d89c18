// The head and footer markup of every page.
#include <string>
#include <vector>

#include "core/web/text.h"
#include "site/custom_html/custom_html.h"
#include "site/custom_html/markup_rules.h"

namespace nb {
namespace {

using namespace custom_html_detail;

// Comments are both kept and counted, so the number of meta and link tags is kept.size() minus
// comment_count.
struct HeadTags {
  std::vector<std::string> kept;  // meta and link tags and comments, trimmed, in order
  size_t comment_count = 0;
};

// Walks the tags from left to right and refuses at the first that is neither a comment, a meta nor
// a link. Text between tags is skipped here and left to onlyTagsAndComments.
Result<HeadTags> collectHeadTags(std::string_view html) {
  const Patterns& p = patterns();
  HeadTags tags;
  const re2::StringPiece text(html.data(), html.size());
  re2::StringPiece match;
  // The next search starts at the end of the last match. A match holds at least three characters,
  // so the loop advances.
  for (size_t pos = 0; p.any_tag.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1);
       pos = static_cast<size_t>(match.data() - text.data()) + match.size()) {
    std::string tag = trim(std::string_view(match.data(), match.size()));
    if (tag.starts_with("<!--")) {
      ++tags.comment_count;
    } else if (!RE2::PartialMatch(tag, p.head_tag)) {
      return refusal(kMsgHeadTag);
    }
    tags.kept.push_back(std::move(tag));
  }
  return tags;
}

// A tag match ends at the first ">", so for "<!-- a > b -->" the first replacement leaves " b
// -->", which counts as text and refuses the markup.
bool onlyTagsAndComments(std::string_view html) {
  std::string rest(html);
  RE2::GlobalReplace(&rest, patterns().any_tag, "");
  RE2::GlobalReplace(&rest, patterns().comment, "");
  return trim(rest).empty();
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out.push_back('\n');
    out += line;
  }
  return out;
}

// Keeps groups 1 and 3: <script src="/a.js">run()</script> becomes <script src="/a.js"></script>.
// The tag's attributes stay open to the checks, while the code cannot trip them.
std::string withoutScriptCode(std::string_view html) {
  std::string copy(html);
  RE2::GlobalReplace(&copy, patterns().script_element, "\\1\\3");
  return copy;
}

}  // namespace

// The text checks collect the tags first, because checkParsedHead compares their counts with what
// the parser finds. For a meta, a comment and a link, kept holds 3, comment_count is 1 and
// tag_count 2.
Result<std::string> SanitizeCustomMetaHTML(std::string_view html) {
  const std::string text = trim(html);
  if (text.empty()) return std::string();
  if (Error err = validateCustomHTMLCommon(text, kCustomMetaHTMLMaxBytes)) return err;
  Result<HeadTags> tags = collectHeadTags(text);
  if (!tags) return tags.error();
  if (!onlyTagsAndComments(text)) return refusal(kMsgHeadText);
  if (Error err = checkParsedMarkup(text, MarkupRules::Custom)) return err;
  const size_t tag_count = tags->kept.size() - tags->comment_count;
  if (Error err = checkParsedHead(text, tag_count, tags->comment_count)) return err;
  return joinLines(tags->kept);
}

// The size and NUL steps cover the whole text, script code included. Only the pattern checks get
// the copy without code, and the caller receives the text with its code in place.
Result<std::string> SanitizeCustomFooterHTML(std::string_view html) {
  std::string text = trim(html);
  if (text.empty()) return std::string();
  if (Error err = checkSizeAndControlChars(text, kCustomFooterHTMLMaxBytes)) return err;
  if (Error err = validateCustomHTMLMarkup(withoutScriptCode(text))) return err;
  // The parser reads script code as the browser does, so it is skipped there too, while a
  // script end tag the pattern above misses cannot hide markup from this look.
  if (Error err = checkParsedMarkup(text, MarkupRules::Custom)) return err;
  return text;
}

}  // namespace nb
