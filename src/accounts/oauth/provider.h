#pragma once
// The calls to the identity provider's token and userinfo endpoints, and the reading of their
// answers. Every answer is outside input: its size is capped, its JSON types are checked, and
// anything malformed is an error, never a partial value.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/config/config.h"
#include "platform/base/error.h"

namespace nb {

inline constexpr size_t kOAuthMaxAnswerBytes = 1024 * 1024;
// The longest subject the identity table stores.
inline constexpr size_t kOAuthMaxSubjectChars = 191;

struct oauthTokenResponse {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
};

struct oauthUserClaims {
  std::string Sub;
  std::string PreferredUsername;
  std::string Email;
  // The provider vouches for Email (OpenID Connect "email_verified" true).
  bool EmailVerified = false;
  std::string NicknameHint;
};

// The token endpoint's JSON: an object whose access_token is a non-blank string; token_type (a
// string) and expires_in (an integer) are checked when present.
Result<oauthTokenResponse> parseTokenAnswer(const std::string& body);
// The userinfo endpoint's JSON object. Claims that are strings are taken as they are, numbers
// and booleans in their text form, null or absent as empty; objects and arrays are refused for
// "sub" and read as empty elsewhere. Every claim is trimmed and must be valid UTF-8.
Result<oauthUserClaims> parseUserinfoAnswer(const std::string& body);

// POSTs the code (and the PKCE verifier, when not empty) to the token endpoint; the client
// authenticates with form fields only, never in a URL.
Result<oauthTokenResponse> oauthExchangeCode(const OAuth2Config& cfg, const std::string& code,
                                             const std::string& code_verifier);
// GETs the userinfo endpoint with the bearer token.
Result<oauthUserClaims> oauthFetchUserinfo(const OAuth2Config& cfg,
                                           const std::string& access_token);

// The overall limit of one provider call (20 s); tests shorten it.
void setOAuthCallTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace nb
