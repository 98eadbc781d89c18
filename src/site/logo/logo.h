#pragma once
// The logo and favicon keys of every page's data.
#include "platform/base/json.h"

namespace nb {

// Adds LogoType, LogoURL, LogoText … UserLogo… and Favicon… to the page data, from its
// SiteName. The site and member logos are the text mark of the site name; the favicon is
// "/favicon.ico". Does nothing when data is not an object.
void injectLogoData(Value& data);

}  // namespace nb
