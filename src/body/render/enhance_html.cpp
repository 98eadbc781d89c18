#include <optional>

#include "body/render/body.h"
#include "body/render/patterns.h"
#include "body/sanitize/link_rule.h"  // kSiteLinkRel
#include "body/sanitize/tag_reader.h"
#include "core/web/text.h"

namespace nb {

namespace {

using render_detail::patterns;
using render_detail::replaceEach;

constexpr std::string_view kTableClass = "nb-md-table";
constexpr std::string_view kWrapOpen = "<div class=\"table-wrap nb-md-table-wrap\">";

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

bool isFragmentOnly(std::string_view href) {
  const size_t first = href.find_first_not_of(" \t\n\r\f");
  return first != std::string_view::npos && href[first] == '#';
}

// Links leave in a new tab with the site's rel, except those to a place in the page itself.
// The anchor is read with the parser's attribute rules, so a "rel=" or "href=" inside another
// attribute's value counts for nothing; an anchor that does carry a rel, or that cannot be read
// as one tag, is left for the sanitiser, which gives every anchor its rel.
std::string withLinkAttributes(const std::vector<std::string_view>& match) {
  std::string_view tag = match[0];
  sanitize_detail::RawTag anchor;
  if (!sanitize_detail::readTag(tag, 0, anchor) || anchor.end != tag.size()) {
    return std::string(tag);
  }
  std::optional<std::string_view> href;
  bool has_target = false;
  for (const sanitize_detail::RawAttribute& attribute : anchor.attributes) {
    if (attribute.name == "rel") return std::string(tag);
    if (attribute.name == "href" && !href) href = attribute.value;
    has_target = has_target || attribute.name == "target";
  }
  if (!href || isFragmentOnly(*href)) return std::string(tag);
  std::string out(tag.substr(0, tag.size() - 1));
  out.append(" rel=\"").append(sanitize_detail::kSiteLinkRel).append("\"");
  if (!has_target) out.append(" target=\"_blank\"");
  out.append(">");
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
