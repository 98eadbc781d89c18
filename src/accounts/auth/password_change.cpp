// A signed-in member changes his own password; every member session of the account ends.
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/auth/auth_common.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/guards.h"
#include "core/web/password.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"

namespace nb {
namespace {

// False also when there is no database, the query fails, or the account has no row or no stored
// password; the caller answers all of these as a wrong old password.
bool oldPasswordMatches(int64_t user_id, const std::string& old_password) {
  auto db = DB();
  if (!db) return false;
  auto hash = db->GetOnePrepared("SELECT password FROM nb_users WHERE id = ?", {user_id});
  if (!hash || hash->is_null()) return false;
  return crypto::bcryptVerify(AsString(*hash), old_password);
}

}  // namespace

void apiPassword(App& app, http::Request& req, http::Response& res) {
  // Passwords travel in the body only.
  if (req.method != "POST") return detail::answerErr(res, req, 405, "api.t055");
  // When there is no session the handler just returns and leaves the answer to requireUser. The
  // CSRF check comes after it because it needs the session.
  const SessionPtr session = requireUser(app, res, req);
  if (!session) return;
  if (!checkCSRF(app, req, session.get())) return detail::answerErr(res, req, 403, "api.t002");
  const std::string old_password = req.PostFormValue("old_password");
  const std::string password = req.PostFormValue("password");
  // The plain comparisons and the length rule run first, so a mistyped form costs neither a query
  // nor a bcrypt run.
  if (password != req.PostFormValue("password_confirm")) {
    return detail::answerErr(res, req, 400, "admin_admins.s015");
  }
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  // Both texts are as typed, so this needs no stored hash and can precede the check of the old
  // password.
  if (old_password == password) return jsonErr(res, 400, PasswordErrorMessage(passwordSameError()));
  if (!oldPasswordMatches(session->UserID, old_password)) {
    return detail::answerErr(res, req, 400, "api.s337");
  }
  auto hash = crypto::bcryptHash(password);
  if (!hash) return detail::answerErr(res, req, 500, "api.t021");
  auto stored = DB()->UpdatePrepared(
      "UPDATE nb_users SET password = ?, password_set = 1 WHERE id = ?", {*hash, session->UserID});
  if (!stored) {
    // Reported rather than answered as a success: the old password would still be in force.
    logf("[auth] 修改密码写库失败: {}", stored.error().message());
    return detail::answerErr(res, req, 500, "reset.update_failed");
  }
  // Runs only once the new password is stored, so a failed write leaves the member signed in. The
  // current session is revoked with the others, which is why its cookie is cleared too and the
  // member has to sign in again.
  app.Sess.RevokeUser(kSessionKindUser, session->UserID);
  app.Sess.ClearCookie(res, kSessionKindUser);
  detail::answerOK(res, req, "api.s339");
}

}  // namespace nb
