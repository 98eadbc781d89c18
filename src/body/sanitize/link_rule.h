#pragma once
// The rel and target of an anchor in a body. Every anchor that leads away from the page carries
// the site's rel values; its author's own rel may add harmless link types but never "opener",
// and an anchor with any target carries "noopener", so that no page opened from a body gets hold
// of the forum tab. Decided on the anchor's parsed attributes, never on the text of its tag.
#include <optional>
#include <string>
#include <string_view>

namespace nb::sanitize_detail {

// The rel values the site gives every link that leads away from the page.
inline constexpr std::string_view kSiteLinkRel = "nofollow ugc noopener";

// Whether following `href` leaves the place in the page: anything but a fragment ("#x") or an
// address that is not safe (which is written as "#").
bool leadsAwayFromPage(std::string_view href);

class AnchorLinkRule {
 public:
  // Notes href, rel and target (the first of each name, character references decoded); other
  // names are ignored.
  void note(std::string_view name, std::string_view value);

  // Writes ` rel="…"` and ` target="…"`, each when there is something to write. No target is
  // added: opening links in a new tab is the renderer's house style (enhanceBodyHTML).
  void appendTo(std::string& out) const;

 private:
  std::optional<std::string> href_;
  std::optional<std::string> rel_;
  std::optional<std::string> target_;
};

}  // namespace nb::sanitize_detail
