#pragma once
// The session's CSRF token as pages carry it: masked with a fresh random pad on every answer, so
// the bytes of a page differ each time and a compressed page that also reflects someone's input
// says nothing about the token through its length.
#include <string>
#include <string_view>

#include "platform/base/json.h"
#include "platform/http/response.h"

namespace nb {

// base64url(P || (P xor T)) without padding, P being as many fresh random bytes as the token T
// has. "" for an empty token (no session, nothing to carry). Should the random source fail,
// the token itself, which the check accepts as well.
std::string maskCSRFToken(std::string_view token);

// True when `sent` is the session token `token`, either masked as above or as it stands (the
// session probe hands scripts the token itself). Empty values never match. Compares in constant
// time for a given length.
bool csrfTokenMatches(std::string_view sent, std::string_view token);

// Pages are made with a marker where a token goes, the same on every answer, and the server
// masks the token afresh for each answer as it goes out (http/fresh_values.h): the rest of a
// member's page then compresses once and is sent again from memory.
enum class CSRFTokenOf { kMember = 0, kAdmin = 1 };

// The marker standing for the member's or the administrator's token, as a value that templates
// write as it stands (tmpl::answerSlot); "" for an empty token.
Value csrfTokenMarker(CSRFTokenOf whose, std::string_view token);

// The tokens behind the markers as page data holds them until the page is made: render()
// takes them out of the data before any template runs and hands them to the answer.
inline constexpr const char* kPageCSRFTokensKey = "CSRFTokensBehindMarkers";
Value pageCSRFTokens(std::string_view member_token, std::string_view admin_token);
void maskPageCSRFTokens(http::Response& res, const Value& tokens);

}  // namespace nb
