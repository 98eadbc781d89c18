#pragma once
// Message digests and keyed hashes.
#include <string>
#include <string_view>

namespace nb::crypto {

// SHA-256 digest of data as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view data);

// HMAC-SHA256 of data under key: the 32 raw bytes, and the same as lower-case hexadecimal.
std::string hmacSha256(std::string_view key, std::string_view data);
std::string hmacSha256Hex(std::string_view key, std::string_view data);

// Bytes as lower-case hexadecimal, high nibble first.
std::string hexEncode(std::string_view bytes);

// True when a and b hold the same bytes; the time taken does not depend on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace nb::crypto
