/*
 * Admits a console request only when its session also passes verifyAdminSession; otherwise it
 * clears the cookie and writes the 401 itself, so a caller given nullptr must not answer again.
 */
#include "core/app/json_answer.h"
#include "core/guards/admin_identity.h"
#include "core/guards/guards.h"

namespace nb {

SessionPtr requireAdmin(App& app, http::Response& res, const http::Request& req) {
  // Read before the cookie is cleared: it only chooses between the timed-out and the please-log-in
  // message.
  const bool had_cookie = !req.cookie(sessionCookieName(kSessionKindAdmin)).value_or("").empty();
  SessionPtr session = app.Sess.FromRequest(req, kSessionKindAdmin);
  if (session && verifyAdminSession(app, session.get())) return session;
  app.Sess.ClearCookie(res, kSessionKindAdmin);
  jsonErr(res, 401, had_cookie ? "后台长时间未操作超时" : "请先登录管理后台");
  return nullptr;
}

}  // namespace nb
