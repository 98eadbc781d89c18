/*
 * Draws n random bytes and hex-encodes them, turning a failed draw into an exception.
 */
#include "core/web/token.h"

#include <stdexcept>

#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace nb {

std::string RandomToken(size_t n) {
  auto bytes = crypto::randomBytes(n);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return crypto::hexEncode(*bytes);
}

}  // namespace nb
