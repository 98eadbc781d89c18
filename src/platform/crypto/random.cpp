/*
 * Fills a string from getrandom, looping until all n bytes are there.
 */
#include "platform/crypto/random.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace nb::crypto {

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t filled = 0;
  while (filled < n) {
    ssize_t got = getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(fmt::format("random source: {}", std::strerror(errno)));
    }
    // A call may deliver fewer bytes than asked for; the next one continues after them.
    filled += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace nb::crypto
