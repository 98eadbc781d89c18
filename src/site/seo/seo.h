#pragma once
// The site's public addresses as search engines and link previews see them.
#include <string>

#include "platform/http/request.h"

namespace nb {

// "https" when the connection is TLS or X-Forwarded-Proto is "https" (any case), else "http";
// then "://" and the Host header as received. No trailing slash.
std::string publicBaseURL(const http::Request& req);

}  // namespace nb
