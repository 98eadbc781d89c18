#pragma once
// Password hashes in the bcrypt format, through libcrypt.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb::crypto {

inline constexpr int kBcryptCost = 10;

// A new "$2b$" hash of the password at cost 10 with a fresh random salt. bcrypt reads at most
// 72 bytes; a password holding a NUL byte is refused because libcrypt would cut it there.
Result<std::string> bcryptHash(std::string_view password);

// True when the password matches a "$2a$", "$2b$" or "$2y$" hash; false for any other or
// malformed hash.
bool bcryptVerify(std::string_view hash, std::string_view password);

}  // namespace nb::crypto
