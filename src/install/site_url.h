#pragma once
// The site's public address as the install wizard records it in admin.site_url.
#include <string>
#include <string_view>

#include "platform/http/request.h"

namespace nb {

// "scheme://host[:port]/path/" for an http or https address (scheme lower-cased, host as
// written, trailing slashes of the path folded into one, query and fragment dropped); "" for
// anything else.
std::string NormalizeInstallSiteURL(std::string_view address);

// The form's address when it normalises, else (with a request) the Origin header, the
// Referer's scheme and host, or the scheme and host the request arrived with; "" when none.
std::string ResolveInstallSiteURL(const http::Request* req, std::string_view form_address);

}  // namespace nb
