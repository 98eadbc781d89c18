#pragma once
// Loopback clients of the benchmarks, each bound to an address of its own (127.a.b.c), so that
// the server counts them as client networks of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace nb::bench {

// Binds `fd` to `local` (host order) and connects it to `server`:`port` (127.0.0.1 unless
// told). 0 once connected, else the error (EINPROGRESS: a non-blocking socket on its way).
inline int connectFromLoopback(int fd, uint32_t local, int port,
                               uint32_t server = INADDR_LOOPBACK) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(server);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) return errno;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return errno;
  return 0;
}

}  // namespace nb::bench
