/*
 * Picks a request's body limit from its head: the cheap tests of type and path come first, and
 * only a match asks for the session.
 */
#include "server/body_limits.h"

#include "core/web/client_ip.h"

namespace nb {
namespace {

// Routes that receive files. A path ending in '/' also matches itself without the slash.
constexpr std::string_view kUploadPaths[] = {
    "/api/v1/attach/upload",     // whole-file upload
    "/api/v1/attach/chunk",      // one chunk relayed to the store
    "/api/v1/admin/logo-upload",
    "/api/admin/favicon",
    "/api/v1/admin/favicon",
};

// Without a '?' find gives npos, and substr then keeps the whole target.
std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

bool isUploadPath(std::string_view path) {
  // One slash is dropped, so "/api/v1/attach/chunk/" matches but a double slash at the end does
  // not.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  for (std::string_view upload : kUploadPaths) {
    if (path == upload) return true;
  }
  return false;
}

}  // namespace

std::optional<http::BodyPolicy> RequestBodyPolicy(const http::RequestHead& head, bool may_block,
                                                  const std::function<uint64_t()>& upload_limit,
                                                  const SessionCheck& signed_in) {
  const http::BodyPolicy ordinary{kOrdinaryBodyLimit, false, {}};
  if (!head.multipart || !isUploadPath(pathOf(head.target))) return ordinary;
  const std::optional<std::string> holder = signed_in(head, may_block);
  // No value means undecided; an empty string means no session, which falls back to the ordinary
  // limit.
  if (!holder) return std::nullopt;
  if (holder->empty()) return ordinary;
  return http::BodyPolicy{upload_limit(), true, *holder};
}

bool ForwardsManyClients(std::string_view ip) { return IsTrustedProxy(ip); }

}  // namespace nb
