#pragma once
// Bytes from the operating system's cryptographically secure random source.
#include <cstddef>
#include <string>

#include "platform/base/error.h"

namespace nb::crypto {

// n random bytes. There is no weaker fallback: when the source fails the result is an error.
Result<std::string> randomBytes(size_t n);

}  // namespace nb::crypto
