#pragma once
// How much body each request may send and which clients may hold many connections, decided in
// one place for every route of the site.
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/http/server.h"

namespace nb {

// Forms and JSON: room for the largest text a member or an administrator sends (a post body of
// 150000 characters, percent-encoded, with its title and fields).
inline constexpr uint64_t kOrdinaryBodyLimit = 2 * 1024 * 1024;

// The upload routes take a multipart body up to `upload_limit()` (its files spooled to disk)
// from a request whose head carries a live member or console session (`signed_in`), asked
// only for those routes; every other request, a body of another type on an upload route and
// an upload without a session get kOrdinaryBodyLimit, so anonymous bodies never reach the disk
// in bulk.
uint64_t RequestBodyLimit(const http::RequestHead& head,
                          const std::function<uint64_t()>& upload_limit,
                          const std::function<bool(const http::RequestHead&)>& signed_in);

// Loopback and the configured trusted proxies forward many clients over their connections.
bool ForwardsManyClients(std::string_view ip);

}  // namespace nb
