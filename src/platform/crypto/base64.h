#pragma once
// Base64 in the standard alphabet (RFC 4648 section 4) and the URL-safe one (section 5).
#include <optional>
#include <string>
#include <string_view>

namespace nb::crypto {

// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view data);
// Strict: padded input of the standard alphabet only; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), without padding unless asked for.
std::string base64UrlEncode(std::string_view data, bool padding = false);
// Accepts the URL-safe alphabet with or without padding.
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace nb::crypto
