#pragma once
// Checks of the markup an administrator puts into public pages unescaped: the HTML of an ad
// creative, extra tags in every page's head and extra markup at every page's foot. The checks
// refuse, they never repair: a text passes (trimmed; the head also normalised to one tag per
// line) or comes back as one error whose message is meant for the administrator.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

// Limits in bytes of the trimmed text; a text of exactly the limit passes.
inline constexpr size_t kAdHTMLMaxBytes = 16384;
inline constexpr size_t kCustomMetaHTMLMaxBytes = 8192;
inline constexpr size_t kCustomFooterHTMLMaxBytes = 32768;

// The HTML of an ad creative, trimmed: no script, no embedding or document-level tags, no
// event attributes, no javascript:/vbscript:/data: anywhere, resource addresses absolute or
// site-relative.
Result<std::string> SanitizeAdHTML(std::string_view html);

// An ad's image: an absolute http(s) address with a host, or a path under "/attach/" without
// "..", at most 512 bytes once trimmed.
bool ValidAdImageURL(std::string_view url);
// An ad's link: an absolute http(s) address with a host, at most 512 bytes once trimmed.
bool ValidAdLinkURL(std::string_view url);

// The head markup: only <meta>, <link> and comments, returned one per line; "" for a blank text.
Result<std::string> SanitizeCustomMetaHTML(std::string_view html);
// The footer markup, trimmed; inline script code is allowed and not examined, the script tags'
// own attributes are. "" for a blank text.
Result<std::string> SanitizeCustomFooterHTML(std::string_view html);

// Shared steps. An empty text passes the common steps; otherwise the size, a NUL byte and then
// the markup steps decide.
Error validateCustomHTMLCommon(std::string_view html, size_t max_bytes);
// Forbidden tags, event attributes, javascript:/vbscript: and data:text/html, then the
// resource addresses.
Error validateCustomHTMLMarkup(std::string_view html);
// Every quoted src or href value (also data-src and the like) must be empty, begin with "#",
// or begin with "http://", "https://", "//" or "/".
Error validateCustomHTMLResourceURLs(std::string_view html);

}  // namespace nb
