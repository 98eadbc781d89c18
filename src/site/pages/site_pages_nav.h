#pragma once
// The footer links of the site pages, kept in cache/site_pages_nav.json and in memory (loaded
// once, on first use). The list always holds one item per editable stem, ordered by Sort, then
// stem.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace nb {

struct SitePageNavItem {
  std::string Stem;
  bool Enabled = false;
  std::string Label;  // blank shows the default label
  std::string URL;    // a path beginning with "/" or an http(s) address
  int64_t Sort = 0;
};

// A copy of the navigation list; the default (every page, built-ins first) when the file is
// missing or holds anything invalid.
std::vector<SitePageNavItem> LoadSitePagesNav();
// Normalises the items (unknown stems dropped, missing ones added as defaults), writes the
// file and replaces the list; on a validation error nothing is written.
Error SaveSitePagesNav(const std::vector<SitePageNavItem>& items);

// The link target rules: blank gives the page's route path; else a safe path or an absolute
// http(s) address, or the error that says why not.
Result<std::string> normalizeSitePageNavURL(std::string_view url, std::string_view stem);

// Forgets the in-memory list so the next reader loads the file again. For tests only.
void forgetSitePagesNavForTesting();

}  // namespace nb
