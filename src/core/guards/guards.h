#pragma once
// The guards every JSON endpoint begins with. Those that answer (requireUser, requireAdmin,
// requireUserPerm) write the failure envelope themselves and yield nothing; the others only
// judge, and the caller writes the answer.
#include <cstdint>
#include <string>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// The member session of the request, or null after answering 401: no session (api.s286), or a
// member who may not act (api.t136; all of the member's sessions are revoked and the cookie
// expired). When the member's row cannot be read it answers 500 and revokes nothing.
SessionPtr requireUser(App& app, http::Response& res, const http::Request& req);

// The administrator session of the request when verifyAdminSession confirms it; otherwise
// the admin cookie is expired, 401 is answered and the result is null.
SessionPtr requireAdmin(App& app, http::Response& res, const http::Request& req);

// True when the form value _csrf (or, when that is empty, the X-CSRF-Token header) equals the
// session's CSRF token. Compared in constant time.
bool checkCSRF(App& app, const http::Request& req, const Session* session);

// The client address (forwarding headers believed only from trusted proxies).
std::string clientKey(App& app, const http::Request& req);

// False once the address has searched 30 times in a minute, or the signed-in member 60 times.
bool allowSearch(App& app, const http::Request& req);

// Records where and when a member signed in; does nothing without a database, a member id
// or an address, and ignores failures.
void touchUserLoginIP(App& app, int64_t user_id, const std::string& ip);

enum class UserBanState {
  kMayAct,      // status 1, or a ban that has run out
  kBarred,      // no row, disabled, or banned and the ban still running
  kReadFailed,  // the row could not be read: nothing is known
};
UserBanState userBanned(App& app, int64_t user_id);

// True only when the member's group is active and grants the key (perm_value 1).
bool HasUserPerm(App& app, int64_t user_id, const std::string& perm_key);
// HasUserPerm, or false after answering 403 api.perm_denied with the key's label.
bool requireUserPerm(App& app, http::Response& res, int64_t user_id, const std::string& perm_key);

// The lowest gid among active default groups; 2 when there is none or it cannot be read.
int64_t defaultRegisterGID(App& app);

}  // namespace nb
