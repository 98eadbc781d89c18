// Attribute editing on the text of one HTML start tag.
#include <re2/re2.h>

#include <sstream>

#include "attach/store/attach_rows.h"
#include "body/render/body.h"
#include "core/web/text.h"

namespace nb {
namespace {

// White space, the name (any case), optional blanks, "=", optional blanks, then a double-
// quoted, single-quoted or unquoted value.
std::string attrPattern(std::string_view lower_name) {
  // The leading white space keeps "src" from matching inside "data-src". The value lands in one of
  // three groups, depending on its quoting.
  return R"re((?i)\s)re" + RE2::QuoteMeta(lower_name) +
         R"re(\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re";
}

// Expects raw text: an "&amp;" passed in comes out as "&amp;amp;".
std::string escapeAttr(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Reads the first match only. A missing attribute and an empty one both give "", so callers cannot
// tell them apart.
std::string htmlAttrValue(std::string_view tag, std::string_view name) {
  std::string n = toLower(trim(name));
  if (tag.empty() || n.empty()) return "";
  RE2 re(attrPattern(n));
  std::string dq, sq, bare;
  if (!RE2::PartialMatch(tag, re, &dq, &sq, &bare)) return "";
  // One of the three groups matched; the others stay empty.
  return htmlUnescapeBasic(dq + sq + bare);
}

std::string setHTMLTagAttr(std::string_view tag, std::string_view name, std::string_view value) {
  std::string n = toLower(trim(name));
  if (tag.empty() || n.empty()) return std::string(tag);
  std::string replacement = " " + n + "=\"" + escapeAttr(value) + "\"";
  std::string out(tag);
  RE2 re(attrPattern(n));
  if (RE2::PartialMatch(out, re)) {
    std::string rewrite;
    // RE2 reads a backslash in the rewrite text as the start of a group reference such as \1, so
    // each one is doubled to stay literal.
    for (char c : replacement) {
      if (c == '\\') rewrite += '\\';
      rewrite += c;
    }
    // Every occurrence is replaced, so a repeated attribute carries the new value throughout. The
    // match takes in the white space before the name, which the space opening the replacement
    // restores.
    RE2::GlobalReplace(&out, re, rewrite);
    return out;
  }
  // The attribute has to go before the slash: adding class "x" to <img src="a" /> gives <img
  // src="a" class="x" />. Blanks before the slash are dropped first so they do not pile up over
  // repeated edits.
  if (out.size() >= 2 && out.compare(out.size() - 2, 2, "/>") == 0) {
    std::string head = out.substr(0, out.size() - 2);
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.pop_back();
    return head + replacement + " />";
  }
  if (!out.empty() && out.back() == '>') return out.substr(0, out.size() - 1) + replacement + ">";
  // Text without a closing bracket is still extended, at its end.
  return out + replacement;
}

std::string appendHTMLClass(std::string_view tag, std::string_view cls) {
  std::string c = trim(cls);
  if (c.empty()) return std::string(tag);
  std::string current = htmlAttrValue(tag, "class");
  std::istringstream words(current);
  for (std::string word; words >> word;) {
    // Whole words are compared, with case: "btn" is not found in "btn-lg" and is added. A class
    // already there returns the tag unchanged, so repeated calls do no harm.
    if (word == c) return std::string(tag);
  }
  std::string value = trim(current).empty() ? c : current + " " + c;
  return setHTMLTagAttr(tag, "class", value);
}

}  // namespace nb
