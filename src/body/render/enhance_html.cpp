#include "body/render/body.h"
#include "body/render/patterns.h"
#include "core/web/text.h"

namespace nb {

namespace {

using render_detail::patterns;
using render_detail::replaceEach;

constexpr std::string_view kTableClass = "nb-md-table";
constexpr std::string_view kWrapOpen = "<div class=\"table-wrap nb-md-table-wrap\">";
constexpr std::string_view kLinkAttributes = " rel=\"nofollow ugc noopener\" target=\"_blank\"";

void insertTableClassAfter(std::string& attributes, std::string_view class_opening) {
  size_t at = attributes.find(class_opening);
  if (at != std::string::npos) attributes.insert(at + class_opening.size(), "nb-md-table ");
}

// Only exactly written class=" and class=' get the class; other spellings stay as written.
std::string classedTableAttributes(std::string_view attributes) {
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
  if (toLower(match[1]).find(kTableClass) != std::string::npos) return std::string(match[0]);
  std::string out(kWrapOpen);
  out.append("<table").append(classedTableAttributes(match[1])).append(">");
  return out;
}

// Closes the wrapper after every "</table>". A table that already had the wrapper would now
// be closed twice, "</table></div></div>", so a "</div>" right after it is not copied again.
std::string closeTableWrappers(std::string_view text) {
  constexpr std::string_view kTableClose = "</table>";
  constexpr std::string_view kDivClose = "</div>";
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t position = 0;
  for (size_t at = text.find(kTableClose); at != std::string_view::npos;
       at = text.find(kTableClose, position)) {
    out.append(text.substr(position, at - position)).append(kTableClose).append(kDivClose);
    position = at + kTableClose.size();
    if (text.substr(position).starts_with(kDivClose)) position += kDivClose.size();
  }
  out.append(text.substr(position));
  return out;
}

// Whether the anchor's address is only a fragment, a place in this page.
bool linksWithinThePage(std::string_view lower_tag) {
  const size_t href = lower_tag.find("href=");
  if (href == std::string_view::npos) return false;
  const size_t value = lower_tag.find_first_not_of("\"' \t\n\r\f", href + 5);
  return value != std::string_view::npos && lower_tag[value] == '#';
}

// Links leave in a new tab, except those to a place in the page itself.
std::string withLinkAttributes(const std::vector<std::string_view>& match) {
  std::string_view tag = match[0];
  const std::string lower = toLower(tag);
  if (lower.find("rel=") != std::string::npos || linksWithinThePage(lower)) {
    return std::string(tag);
  }
  std::string out(tag.substr(0, tag.size() - 1));
  out.append(kLinkAttributes).append(">");
  return out;
}

}  // namespace

std::string enhanceBodyHTML(std::string_view html) {
  std::string text = trim(html);
  if (text.empty()) return "";
  text = replaceEach(text, patterns().table_open, 2, wrapTableOpening);
  text = closeTableWrappers(text);
  return replaceEach(text, patterns().anchor_with_href, 1, withLinkAttributes);
}

}  // namespace nb
