#pragma once
// Turning the provider's claims into a local user name and display name.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

inline constexpr size_t kOAuthUsernameMaxChars = 24;

// The trimmed text cut to n code points and trimmed again; "" for n of 0 or less.
std::string oauthTruncateUTF8(std::string_view text, long n);

// Nickname, else user name, else the e-mail's local part, else "用户" and 6 random characters;
// at most 64 characters.
std::string oauthPickDisplayName(std::string_view nickname, std::string_view username,
                                 std::string_view email);

// ASCII letters, digits and "_" only (every other character becomes "_", pairs of "_" are
// halved, "_" trimmed at both ends), at most 24 characters; may be empty.
std::string oauthSanitizeUsername(std::string_view text);

// The cleaned preferred user name, else the cleaned e-mail local part (each when at least 3
// characters long), else "u" and 11 random characters.
std::string oauthPickUsername(std::string_view preferred, std::string_view email);

// The base or the first free of base_1 … base_79 (cut so the whole stays within 24
// characters); an error when all are taken. Look-alikes are found by the stored keys, so it
// runs under NameWriteLock.
Result<std::string> oauthEnsureUsername(const std::string& base);

// "oauth:" and 38 random characters: hashed at once, so nobody knows the account's password.
Result<std::string> oauthPlaceholderPassword();

}  // namespace nb
