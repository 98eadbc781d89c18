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
#include "core/db/transaction.h"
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

// Carries a token from findLiveToken to the claim: the row to mark as used and the account whose
// password changes.
struct ResetClaim {
  int64_t reset_id = 0;
  int64_t user_id = 0;
};

// A token nobody can use (its link file could not be written) is taken away again.
Error issueResetToken(Database& db, const Row& user) {
  const int64_t user_id = AsInt64(Col(user, "id"));
  const std::string username = AsString(Col(user, "username"));
  const std::string token = RandomToken(kResetTokenBytes);
  const int64_t at = now();
  // The table gets only the hash, and the token itself goes to the link file, so a reader of the
  // table cannot rebuild a link. The row is stored first, so that a written link has a row to
  // match.
  auto inserted = db.InsertPrepared(
      "INSERT INTO nb_password_resets (user_id, token_hash, expires_at, used, created_at) "
      "VALUES (?, ?, ?, 0, ?)",
      {user_id, crypto::sha256Hex(token), at + kResetTokenLifetimeSec, at});
  if (!inserted) {
    logf("[auth] 保存重置令牌失败: {}", inserted.error().message());
    return inserted.error();
  }
  Error written = detail::writeResetLinkFile(username, token);
  // An Error tests true when something failed, so this is the success exit.
  if (!written) return {};
  logf("[auth] 写入重置链接文件失败: {}", written.message());
  auto removed = db.DeletePrepared("DELETE FROM nb_password_resets WHERE id = ?", {*inserted});
  if (!removed) logf("[auth] 删除无用的重置令牌失败: {}", removed.error().message());
  // The caller gets the file error even if the delete failed as well; a row left behind still runs
  // out after an hour.
  return written;
}

// The given token is hashed because the table holds only hashes. The expiry is strict: a token
// issued at 1000 has expires_at 4600, works at 4599 and is dead at 4600. Nothing is claimed here,
// so a token found live may be gone by the time of the update.
std::optional<ResetClaim> findLiveToken(const std::string& token) {
  auto db = DB();
  if (!db) return std::nullopt;
  auto row = db->GetRowPrepared(
      "SELECT id, user_id FROM nb_password_resets WHERE token_hash = ? AND used = 0 AND "
      "expires_at > ? LIMIT 1",
      {crypto::sha256Hex(token), now()});
  // A failed query and a query without a match both read as a dead token.
  if (!row || !*row) return std::nullopt;
  return ResetClaim{AsInt64(Col(**row, "id")), AsInt64(Col(**row, "user_id"))};
}

// Marks the token used and stores the password in one transaction: true when this
// confirmation claimed the token, false when another one did first.
Result<bool> claimTokenAndStorePassword(const ResetClaim& claim, const std::string& hash) {
  return inTransaction(DB(), [&]() -> Result<bool> {
    auto db = DB();
    // The conditions of findLiveToken are repeated because time has passed since, including a
    // bcrypt run. If two confirmations found the same token, the first update changes one row and
    // the second changes none, since used is already 1.
    auto claimed = db->UpdatePrepared(
        "UPDATE nb_password_resets SET used = 1 WHERE id = ? AND used = 0 AND expires_at > ?",
        {claim.reset_id, now()});
    if (!claimed) return claimed.error();
    // The number of changed rows decides the race; leaving here keeps the loser from overwriting
    // the winner's password.
    if (*claimed != 1) return false;
    auto changed =
        db->UpdatePrepared("UPDATE nb_users SET password = ?, password_set = 1 WHERE id = ?",
                           {hash, claim.user_id});
    if (!changed) return changed.error();
    return true;
  });
}

// Called after the password is stored, so a failed read gives "" instead of an error: it concerns
// only the removal of the link file.
std::string usernameOf(int64_t user_id) {
  auto name = DB()->GetOnePrepared("SELECT username FROM nb_users WHERE id = ?", {user_id});
  return name ? AsString(*name) : "";
}

}  // namespace

void apiReset(App& app, http::Request& req, http::Response& res) {
  const RateRule& rule = rate::kReset;
  // Counted by client address before anything else, so requests for different names share one
  // limit, and a refused one costs no captcha check or query.
  if (!app.Limit.Allow(rule.key(detail::clientAddress(app, req)), rule.limit, rule.window)) {
    return detail::answerErr(res, req, 429, "api.t165");
  }
  if (!requireAuthCaptcha(res, req)) return;
  // Checked before the account is looked up, so that every name gets the same answer while
  // no link can be written.
  if (Error err = detail::checkResetLinkFolder()) {
    logf("[auth] 重置链接目录不可写: {}", err.message());
    return detail::answerErr(res, req, 500, "api.server_error");
  }
  auto db = DB();
  if (!db) return detail::answerErr(res, req, 500, "api.server_error");
  auto user = db->GetRowPrepared("SELECT id, username FROM nb_users WHERE username = ? LIMIT 1",
                                 {trimSpace(req.FormValue("username"))});
  if (!user) {
    logf("[auth] 查找重置账号失败: {}", user.error().message());
    return detail::answerErr(res, req, 500, "api.server_error");
  }
  // An unknown name skips the issue and gets the same success answer as a known one, so that
  // answer does not tell whether the account exists.
  if (*user && issueResetToken(*db, **user)) {
    return detail::answerErr(res, req, 500, "api.server_error");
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
  // Checked before the token is touched: a password that breaks the rules does not use up the
  // link.
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  const std::optional<ResetClaim> claim = findLiveToken(token);
  if (!claim) return detail::answerErr(res, req, 400, "api.t166");
  // Hashed before the transaction starts, since bcrypt is slow on purpose and would keep the
  // transaction open for that time.
  auto hash = crypto::bcryptHash(password);
  if (!hash) return detail::answerErr(res, req, 500, "api.t021");
  Result<bool> claimed = claimTokenAndStorePassword(*claim, *hash);
  if (!claimed) {
    logf("[auth] 重置密码写库失败: {}", claimed.error().message());
    return detail::answerErr(res, req, 500, "reset.update_failed");
  }
  // A confirmation that lost the race gets the same answer as a dead token.
  if (!*claimed) return detail::answerErr(res, req, 400, "api.t166");
  // The file goes only after the password is stored; on the failures above the link stays for
  // another try.
  detail::removeResetLinkFileOf(usernameOf(claim->user_id), token);
  // Ends member sessions opened with the old password. Console sessions are of another kind and
  // are not revoked here.
  app.Sess.RevokeUser(kSessionKindUser, claim->user_id);
  detail::answerOK(res, req, "api.s339");
}

}  // namespace nb
