#pragma once
// The one-time setup token of install mode. Until the site is installed, whoever reaches the
// server could point it at a database, drop its tables and create the administrator; the steps
// that write or connect therefore require this token, which only someone with access to the
// server's files can read.
#include <string>

#include "platform/base/error.h"
#include "platform/http/request.h"

namespace nb {

inline constexpr const char* kInstallTokenPath = "cache/install.token";

// Makes a fresh token (16 random bytes as hexadecimal), writes it to cache/install.token with
// mode 0600 and returns that path. Until it succeeds every token check fails.
Result<std::string> PrepareInstallSetupToken();

// True when the request carries the current token: the header X-Install-Token, else the body
// form field install_token, else the field install_token of a JSON body (never the query
// string). Compared in constant time.
bool InstallTokenMatches(const http::Request& req);

// Forgets the token and deletes its file (after a successful installation).
void RemoveInstallSetupToken();

// Sets the token held in memory without touching the file.
void setInstallSetupTokenForTesting(const std::string& token);

}  // namespace nb
