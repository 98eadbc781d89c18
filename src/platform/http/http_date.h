#pragma once
// HTTP dates (RFC 9110 section 5.6.7).
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace nb::http {

// IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHTTPDate(std::time_t t);
// Reads IMF-fixdate and the two obsolete forms (RFC 850 and asctime); nullopt otherwise.
std::optional<std::time_t> parseHTTPDate(std::string_view text);

}  // namespace nb::http
