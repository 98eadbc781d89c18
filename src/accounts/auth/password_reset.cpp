// Password reset: a one-use token valid for an hour, handed out through a link file on the
// server, and its confirmation with a new password.
#include <optional>
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/auth/auth_common.h"
#include "accounts/auth/reset_link_file.h"
#include "accounts/captcha/captcha.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/web/clock.h"
#include "core/web/password.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "core/web/token.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"
#include "platform/crypto/hash.h"

namespace nb {
namespace {

constexpr int64_t kResetTokenLifetimeSec = 3600;
constexpr size_t kResetTokenBytes = 16;

struct ResetClaim {
  int64_t reset_id = 0;
  int64_t user_id = 0;
};

void issueResetToken(const Row& user) {
  const int64_t user_id = AsInt64(Col(user, "id"));
  const std::string username = AsString(Col(user, "username"));
  const std::string token = RandomToken(kResetTokenBytes);
  const int64_t at = now();
  auto inserted = DB()->InsertPrepared(
      "INSERT INTO nb_password_resets (user_id, token_hash, expires_at, used, created_at) "
      "VALUES (?, ?, ?, 0, ?)",
      {user_id, crypto::sha256Hex(token), at + kResetTokenLifetimeSec, at});
  if (!inserted) {
    logf("[auth] 保存重置令牌失败: {}", inserted.error().message());
    return;
  }
  if (Error err = detail::writeResetLinkFile(username, token)) {
    logf("[auth] 写入重置链接文件失败: {}", err.message());
  }
}

std::optional<ResetClaim> findLiveToken(const std::string& token) {
  auto db = DB();
  if (!db) return std::nullopt;
  auto row = db->GetRowPrepared(
      "SELECT id, user_id FROM nb_password_resets WHERE token_hash = ? AND used = 0 AND "
      "expires_at > ? LIMIT 1",
      {crypto::sha256Hex(token), now()});
  if (!row || !*row) return std::nullopt;
  return ResetClaim{AsInt64(Col(**row, "id")), AsInt64(Col(**row, "user_id"))};
}

// Marks the token used; true only for the one confirmation that changed the row.
bool claimToken(const ResetClaim& claim) {
  auto changed = DB()->UpdatePrepared(
      "UPDATE nb_password_resets SET used = 1 WHERE id = ? AND used = 0 AND expires_at > ?",
      {claim.reset_id, now()});
  return changed && *changed == 1;
}

// Gives the token back after the password could not be stored, so the member can retry.
void releaseToken(const ResetClaim& claim) {
  (void)DB()->UpdatePrepared("UPDATE nb_password_resets SET used = 0 WHERE id = ?",
                             {claim.reset_id});
}

bool storePassword(int64_t user_id, const std::string& hash) {
  auto changed =
      DB()->UpdatePrepared("UPDATE nb_users SET password = ? WHERE id = ?", {hash, user_id});
  if (!changed) logf("[auth] 重置密码写库失败: {}", changed.error().message());
  return changed.ok();
}

std::string usernameOf(int64_t user_id) {
  auto name = DB()->GetOnePrepared("SELECT username FROM nb_users WHERE id = ?", {user_id});
  return name ? AsString(*name) : "";
}

}  // namespace

void apiReset(App& app, http::Request& req, http::Response& res) {
  const RateRule& rule = rate::kReset;
  if (!app.Limit.Allow(rule.key(detail::clientAddress(app, req)), rule.limit, rule.window)) {
    return detail::answerErr(res, req, 429, "api.t165");
  }
  if (!requireAuthCaptcha(res, req)) return;
  auto db = DB();
  if (db) {
    auto user = db->GetRowPrepared("SELECT id, username FROM nb_users WHERE username = ? LIMIT 1",
                                   {trimSpace(req.FormValue("username"))});
    if (user && *user) issueResetToken(**user);
  }
  detail::answerOK(res, req, "api.t167");
}

void apiResetConfirm(App& app, http::Request& req, http::Response& res) {
  // The new password travels in the body only.
  if (req.method != "POST") return detail::answerErr(res, req, 405, "api.t055");
  if (!requireAuthCaptcha(res, req, CaptchaFields::kPostBodyOnly)) return;
  const std::string token = trimSpace(req.PostFormValue("token"));
  if (token.empty()) return detail::answerErr(res, req, 400, "api.t114");
  const std::string password = req.PostFormValue("password");
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  const std::optional<ResetClaim> claim = findLiveToken(token);
  if (!claim) return detail::answerErr(res, req, 400, "api.t166");
  auto hash = crypto::bcryptHash(password);
  if (!hash) return detail::answerErr(res, req, 500, "api.t021");
  if (!claimToken(*claim)) return detail::answerErr(res, req, 400, "api.t166");
  if (!storePassword(claim->user_id, *hash)) {
    releaseToken(*claim);
    return detail::answerErr(res, req, 500, "reset.update_failed");
  }
  detail::removeResetLinkFileOf(usernameOf(claim->user_id), token);
  app.Sess.RevokeUser(kSessionKindUser, claim->user_id);
  detail::answerOK(res, req, "api.s339");
}

}  // namespace nb
