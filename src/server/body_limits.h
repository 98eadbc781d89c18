#pragma once
// How much body each request may send and which clients may hold many connections, decided in
// one place for every route of the site.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/server.h"

namespace nb {

// Forms and JSON: room for the largest text a member or an administrator sends (a post body of
// 150000 characters, percent-encoded, with its title and fields).
inline constexpr uint64_t kOrdinaryBodyLimit = 2 * 1024 * 1024;

// The live member or console session a head's cookies name, as whom its spooled bodies are
// counted against ("user 7"); "" when there is none; nothing when that cannot be told without
// blocking (`may_block` false and a cookie memory does not hold).
using SessionCheck =
    std::function<std::optional<std::string>(const http::RequestHead&, bool may_block)>;

// The upload routes take a multipart body up to `upload_limit()`, its files spooled to disk
// against the spool budget and the session's share of it, from a request whose head carries a
// live member or console session; the session is asked only for those routes. Every other request, a body of another
// type on an upload route and an upload without a session get kOrdinaryBodyLimit, kept in
// memory, so anonymous bodies never reach the disk nor take the spool budget. Nothing when the
// session check needs to block and may not.
std::optional<http::BodyPolicy> RequestBodyPolicy(const http::RequestHead& head, bool may_block,
                                                  const std::function<uint64_t()>& upload_limit,
                                                  const SessionCheck& signed_in);

// The trusted proxies forward many clients over their connections (loopback by default: a site
// whose list leaves loopback out counts its loopback clients as any other).
bool ForwardsManyClients(std::string_view ip);

}  // namespace nb
