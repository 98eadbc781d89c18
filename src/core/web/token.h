#pragma once
// Random hexadecimal tokens: session ids, CSRF tokens, captcha keys, reset tokens, secrets.
#include <cstddef>
#include <string>

namespace nb {

// n bytes from the operating system's secure random source as 2n lower-case hexadecimal
// characters. Throws std::runtime_error when the source fails: a predictable token is never
// handed out.
std::string RandomToken(size_t n);

}  // namespace nb
