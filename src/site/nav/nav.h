#pragma once
// The site's main navigation bar and the footer links of every public page.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace nb {

// The navigation items of a page: each {"id", "title", "url", "target", "icon", "external",
// "active"}. The enabled rows of nb_nav_items, or the five built-in entries when no row has a
// URL; an empty list without a database.
Value loadPublicNav(std::string_view lang, std::string_view path);

// Home, popular, latest, discover and categories with titles in the language and id 0.
Value defaultNavFallback(std::string_view lang, std::string_view path);

// A built-in entry (`nav_key` set) that the operator has not renamed speaks the language `lang`;
// any other entry shows its stored title.
std::string navEntryTitle(std::string_view nav_key, std::string_view title, std::string_view lang);

// The trimmed URL begins with "http://" or "https://" in any case.
bool navIsExternalURL(std::string_view url);
// The entry points at the current page: "/" only on the home page, any other site path on
// itself and below it ("/board" on "/board/news", not on "/boards"); never an external URL.
bool navItemActive(std::string_view current_path, std::string_view item_url);
// The trimmed value when it is an icon class pair such as "bx bx-home", else "".
std::string sanitizeNavIcon(std::string_view icon);

// The longest link target the table holds (bytes).
inline constexpr size_t kNavURLMaxBytes = 255;
// Titles are cut to this many characters.
inline constexpr size_t kNavTitleMaxChars = 32;

// A link target for an entry: a site path ("/…", not "//…") or an absolute http(s) address
// with a host, without "..", backslashes or control characters, also when read with its
// character references decoded; the trimmed value as entered, or nothing.
std::optional<std::string> sanitizeNavURL(std::string_view url);
// The title without markup tags, trimmed, cut to 32 characters; nothing when that leaves
// nothing.
std::optional<std::string> sanitizeNavTitle(std::string_view title);

// One footer link to a site page as templates receive it.
struct FooterNavLink {
  std::string Stem;
  std::string Label;      // never blank
  std::string URL;        // never blank
  bool External = false;  // an http(s) address
};

// The enabled footer links of the site pages, in navigation order, with default labels in the
// language (a custom page's label, or the pack's "footer.link_<stem>" text for a built-in one).
std::vector<FooterNavLink> ResolveFooterNavLinks(std::string_view lang);
Value footerNavLinksValue(const std::vector<FooterNavLink>& links);

}  // namespace nb
