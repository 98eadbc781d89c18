/*
 * Finishes rendered HTML for display: tables get a class and a wrapping div, links get rel and
 * target attributes. enhanceBodyHTML runs the passes in a fixed order: table openings, then
 * closings, then the removal of doubled closings, and links last. The opening and link passes hand
 * each pattern match to a callback that returns its replacement.
 */
#include "core/web/text.h"
#include "posts/render/body.h"
#include "posts/render/patterns.h"

namespace nb {

namespace {

using render_detail::patterns;
using render_detail::replaceEach;

constexpr std::string_view kTableClass = "nb-md-table";
constexpr std::string_view kWrapOpen = "<div class=\"table-wrap nb-md-table-wrap\">";
constexpr std::string_view kLinkAttributes = " rel=\"nofollow ugc noopener\" target=\"_blank\"";

// Puts the class in front of the existing ones: class="wide" becomes class="nb-md-table wide".
// Only the first occurrence is changed.
void insertTableClassAfter(std::string& attributes, std::string_view class_opening) {
  size_t at = attributes.find(class_opening);
  if (at != std::string::npos) attributes.insert(at + class_opening.size(), "nb-md-table ");
}

// Only exactly written class=" and class=' get the class; other spellings stay as written.
std::string classedTableAttributes(std::string_view attributes) {
  // The lowercase copy serves only the search; the returned text keeps its original case.
  std::string lower = toLower(attributes);
  if (lower.find("class=") == std::string::npos) {
    return " class=\"" + std::string(kTableClass) + "\"" + std::string(attributes);
  }
  std::string classed(attributes);
  insertTableClassAfter(classed, "class=\"");
  insertTableClassAfter(classed, "class='");
  return classed;
}

std::string wrapTableOpening(const std::vector<std::string_view>& match) {
  // A table that already carries the class is returned untouched, so enhancing the same HTML again
  // adds no second wrapper.
  if (toLower(match[1]).find(kTableClass) != std::string::npos) return std::string(match[0]);
  std::string out(kWrapOpen);
  out.append("<table").append(classedTableAttributes(match[1])).append(">");
  return out;
}

std::string replaceText(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, position)) {
    out.append(text.substr(position, at - position)).append(to);
    // The search goes on behind the match in the source text, never in the output. The replacement
    // for "</table>" contains "</table>" itself, so rescanning it would not end.
    position = at + from.size();
  }
  out.append(text.substr(position));
  return out;
}

std::string withLinkAttributes(const std::vector<std::string_view>& match) {
  std::string_view tag = match[0];
  // A link with a rel of its own keeps it and gets no target either.
  if (toLower(tag).find("rel=") != std::string::npos) return std::string(tag);
  // Drops the closing ">" so that the attributes land inside the tag; the matched text has to end
  // with it.
  std::string out(tag.substr(0, tag.size() - 1));
  out.append(kLinkAttributes).append(">");
  return out;
}

}  // namespace

std::string enhanceBodyHTML(std::string_view html) {
  std::string text = trim(html);
  if (text.empty()) return "";
  text = replaceEach(text, patterns().table_open, wrapTableOpening);
  text = replaceText(text, "</table>", "</table></div>");
  // Tables that already had the wrapper were left unwrapped above but still closed twice.
  text = replaceText(text, "</table></div></div>", "</table></div>");
  return replaceEach(text, patterns().anchor_with_href, withLinkAttributes);
}

}  // namespace nb
