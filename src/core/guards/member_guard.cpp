// The member guard, the ban test, the CSRF check and the sign-in address record.
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/session/csrf_mask.h"
#include "core/web/clock.h"
#include "core/web/text.h"

namespace nb {
namespace {

constexpr int64_t kStatusDisabled = 0;
constexpr int64_t kStatusBanned = 2;

void answerError(http::Response& res, const http::Request& req, int code, const char* key) {
  jsonErr(res, code, TLang(ResolveLanguage(req), key));
}

// Only status 0 and 2 can bar; other values may act. A ban with banned_until 0 has no end.
// Otherwise it ends at that very second: with banned_until 1000, a member is barred at 999 and may
// act at 1000.
UserBanState banStateOf(const Row& row, int64_t now_sec) {
  const int64_t status = AsInt64(Col(row, "status"));
  if (status == kStatusDisabled) return UserBanState::kBarred;
  if (status != kStatusBanned) return UserBanState::kMayAct;
  const int64_t banned_until = AsInt64(Col(row, "banned_until"));
  if (banned_until == 0 || now_sec < banned_until) return UserBanState::kBarred;
  return UserBanState::kMayAct;
}

}  // namespace

SessionPtr requireUser(App& app, http::Response& res, const http::Request& req) {
  SessionPtr session = app.Sess.FromRequest(req, kSessionKindUser);
  if (!session) {
    answerError(res, req, 401, "api.s286");
    return nullptr;
  }
  // The ban state is read from the database on each call, so a ban takes effect on the next
  // guarded request even though the session still exists.
  switch (userBanned(app, session->UserID)) {
    case UserBanState::kMayAct:
      return session;
    case UserBanState::kReadFailed:
      // One failed read must never sign a member out everywhere.
      answerError(res, req, 500, "api.server_error");
      return nullptr;
    case UserBanState::kBarred:
      break;
  }
  // Only kBarred gets here. The revocation goes by member id, so it ends the member's sessions on
  // other devices too, which is why a failed read must return earlier.
  app.Sess.RevokeUser(kSessionKindUser, session->UserID);
  app.Sess.ClearCookie(res, kSessionKindUser);
  answerError(res, req, 401, "api.t136");
  return nullptr;
}

UserBanState userBanned(App&, int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return UserBanState::kReadFailed;
  auto row = db->GetRowPrepared("SELECT status, banned_until FROM nb_users WHERE id = ? LIMIT 1",
                                {user_id});
  // Two layers are tested: an empty outer result is a failed read, an empty inner one a member row
  // that does not exist. Merging them would sign members out on a database error.
  if (!row) return UserBanState::kReadFailed;
  if (!row->has_value()) return UserBanState::kBarred;
  return banStateOf(**row, now());
}

bool checkCSRF(App&, const http::Request& req, const Session* session) {
  if (!session) return false;
  std::string token = req.FormValue("_csrf");
  // The header is consulted only when the form field is empty; a wrong form token is not rescued
  // by a right header.
  if (token.empty()) token = req.header("X-CSRF-Token");
  return csrfTokenMatches(token, session->CSRF);
}

void touchUserLoginIP(App&, int64_t user_id, const std::string& ip) {
  std::shared_ptr<Database> db = DB();
  const std::string address = trimSpace(ip);
  if (!db || user_id <= 0 || address.empty()) return;
  // The outcome is dropped on purpose, so a failed write does not disturb the sign-in.
  db->UpdatePrepared("UPDATE nb_users SET last_login_ip = ?, last_login_at = ? WHERE id = ?",
                     {address, now(), user_id});
}

}  // namespace nb
