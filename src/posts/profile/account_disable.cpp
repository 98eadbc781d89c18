// A member disables his own account; every member session of it ends with the answer.
#include <cstdint>
#include <memory>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/session/session.h"
#include "platform/base/log.h"
#include "posts/profile/profile.h"

namespace nb {
namespace {

Error disableAccount(int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("database not ready");
  auto updated = db->UpdatePrepared("UPDATE nb_users SET status = 0 WHERE id = ?", {user_id});
  return errorOf(updated);
}

}  // namespace

void apiDisable(App& app, http::Request& req, http::Response& res) {
  const SessionPtr session = requireUser(app, res, req);
  if (!session) return;
  const std::string lang = ResolveLanguage(req);
  if (!checkCSRF(app, req, session.get())) return jsonErr(res, 403, TLang(lang, "api.t002"));
  const int64_t user_id = session->UserID;
  // A failed write is reported and the sessions are kept: the account is still active, and
  // "disabled" would be false.
  if (Error err = disableAccount(user_id)) {
    logf("[profile] disable user {}: {}", user_id, err.message());
    return jsonErr(res, 500, TLang(lang, "ui.s041"));
  }
  app.Sess.RevokeUser(kSessionKindUser, user_id);
  app.Sess.ClearCookie(res, kSessionKindUser);
  jsonOK(res, nullptr, TLang(lang, "api.s519"));
}

}  // namespace nb
