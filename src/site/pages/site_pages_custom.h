#pragma once
// The custom site pages an administrator creates (at most twenty), kept in
// cache/site_pages_custom.json and in memory (loaded once, on first use).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace nb {

struct SitePageCustomItem {
  std::string Stem;   // lower case, 2 to 32 characters
  std::string Label;  // at most 64 characters; blank shows the stem
  int64_t Sort = 0;
};

inline constexpr size_t kMaxCustomPublicPages = 20;
inline constexpr size_t kSitePageLabelMaxChars = 64;

// Trimmed and lower-cased.
std::string normalizeCustomStem(std::string_view stem);
// The rules a custom stem must pass (after normalising): "page stem is required", "page stem
// too long", the pattern message or "page stem is reserved".
Error ValidateCustomPublicPageStem(std::string_view stem);

// A copy of the list, ordered by Sort, then stem.
std::vector<SitePageCustomItem> LoadSitePagesCustom();
bool IsCustomPublicPageStem(std::string_view stem);
// The custom page's trimmed label, or its stem when the label is blank; "" when not custom.
std::string CustomPublicPageLabel(std::string_view stem);
// The built-in stems, then the custom stems in list order.
std::vector<std::string> AllEditablePublicPageStems();

// Adds the page, its footer link and its first overlay in `lang` (title = label, body
// "<p></p>"). The page exists once the list is saved, even when a later step fails.
Error CreateCustomPublicPage(std::string_view stem, std::string_view label, std::string_view lang);
// Removes the page, its footer link and its overlays in every language.
Error DeleteCustomPublicPage(std::string_view stem);

// Forgets the in-memory list so the next reader loads the file again. For tests only.
void forgetSitePagesCustomForTesting();

}  // namespace nb
