#pragma once
// The session's CSRF token as pages carry it: masked with a fresh random pad on every answer, so
// the bytes of a page differ each time and a compressed page that also reflects someone's input
// says nothing about the token through its length.
#include <string>
#include <string_view>

namespace nb {

// base64url(P || (P xor T)) without padding, P being as many fresh random bytes as the token T
// has. "" for an empty token (no session, nothing to carry). Should the random source fail,
// the token itself, which the check accepts as well.
std::string maskCSRFToken(std::string_view token);

// True when `sent` is the session token `token`, either masked as above or as it stands (the
// session probe hands scripts the token itself). Empty values never match. Compares in constant
// time for a given length.
bool csrfTokenMatches(std::string_view sent, std::string_view token);

}  // namespace nb
