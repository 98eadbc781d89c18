#pragma once
// The texts of the site pages (the built-in terms, privacy, about and conduct pages and the
// custom pages): which stems are site pages, where each page's title and body come from in a
// language, and the administrator's edits (overlays) under cache/public_pages/<lang>/.
//
// Three sources, later ones winning with any non-blank value: the language pack's
// public/<stem>.json, the nb_pages row (built-in stems only), the overlay. A built-in page's
// stored title or body that is still a text the set-up wrote counts as blank, so the language
// file of the reader's language shows. Nothing is cached.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

// A page's texts by key: "page.title" (plain text) and "page.body" (HTML), plus any further
// keys found in the files, passed through untouched.
using PublicPageContent = std::map<std::string, std::string>;

inline constexpr std::string_view kPublicPageTitleKey = "page.title";
inline constexpr std::string_view kPublicPageBodyKey = "page.body";
inline constexpr size_t kPublicPageTitleMaxChars = 120;
inline constexpr size_t kPublicPageBodyMaxBytes = 32768;

// The built-in stems, in the order they are listed everywhere.
inline constexpr std::array<std::string_view, 4> kBuiltinPublicPageStems = {"terms", "privacy",
                                                                            "about", "conduct"};

bool IsBuiltinPublicPageStem(std::string_view stem);  // exact match, case counts

// The trimmed stem is a built-in stem (case counts) or a custom page (any case).
bool IsPublicPageOverlayStem(std::string_view stem);
// "/" + the trimmed stem for a site page, else "/".
std::string PublicPageRoutePath(std::string_view stem);
// "./cache/public_pages/<normalised lang>/<trimmed stem>.json"; "" when the language or the
// stem could not be a single path component.
std::string PublicPageOverlayPath(std::string_view lang, std::string_view stem);

// The page as visitors see it: blank title or body filled from the fallback language (the
// product's default locale). Empty when the stem is not a site page.
PublicPageContent ResolvePublicPageContent(std::string_view lang, std::string_view stem);
// The page as the console edits it: the same sources in `lang` only.
PublicPageContent EffectivePublicPageContent(std::string_view lang, std::string_view stem);
// `base` with the overlay in `lang` merged over it and the fallback language filling a blank
// title or body; `base` itself when the stem is not a site page.
PublicPageContent ApplyPublicPageOverlay(const PublicPageContent& base, std::string_view lang,
                                         std::string_view stem);
// A reader in `lang` sees exactly the shipped language files' title and body: nothing the
// operator wrote (stored row or overlay, in the language or the fallback one) shows.
bool PublicPageShowsShippedText(std::string_view lang, std::string_view stem);
// A site page whose overlay file exists (and is not a folder).
bool PublicPageOverlayConfigured(std::string_view lang, std::string_view stem);

struct SanitizedPublicPage {
  std::string title;
  std::string body;
};
// Trims an edit and refuses an over-long title or body, NUL characters and obviously active
// markup in the body; nothing else is changed.
Result<SanitizedPublicPage> SanitizePublicPageHTML(std::string_view title, std::string_view body);

// Validates values["page.title"] and values["page.body"] (missing counts as empty) and writes
// the overlay (to a temporary file renamed over the old one).
Error SavePublicPageOverlay(std::string_view lang, std::string_view stem,
                            const PublicPageContent& values);
// Removes the overlay; an overlay that does not exist is success.
Error DeletePublicPageOverlay(std::string_view lang, std::string_view stem);

}  // namespace nb
