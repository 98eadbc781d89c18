#pragma once
// Cookie request headers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/request.h"

namespace nb::http {

// Name/value pairs of one Cookie header, in order; malformed pairs are skipped and quotes
// around a value are removed.
std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view header);

// The first cookie called `name` across every Cookie header.
std::optional<std::string> findCookie(const Headers& headers, std::string_view name);

// RFC 7230 token characters (header and cookie names).
bool isToken(std::string_view text);

}  // namespace nb::http
