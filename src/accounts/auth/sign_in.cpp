// Password sign-in: the shared front checks, then the member variant. The console variant
// lives in console_sign_in.cpp.
#include <optional>
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/auth/auth_common.h"
#include "accounts/auth/sign_in_steps.h"
#include "accounts/captcha/captcha.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"

namespace nb {
namespace detail {
namespace {

// Only 0 and a running 2 stop a sign-in; other values, such as the 1 written at registration, let
// the member in.
constexpr int64_t kStatusDisabled = 0;
constexpr int64_t kStatusBanned = 2;

// A hash nobody's password matches, made once, so that an unknown name costs one bcrypt
// comparison like a known one.
const std::string& dummyHash() {
  // A function-local static is initialised once, even when several threads arrive together; later
  // calls reuse the hash.
  static const std::string hash = [] {
    auto made = crypto::bcryptHash("nimbora-dummy-" + std::to_string(now()));
    // If hashing fails, this stand-by has the shape of a bcrypt string: 7 characters of prefix and
    // 53 more make the usual 60.
    return made ? *made : std::string("$2b$10$") + std::string(53, '.');
  }();
  return hash;
}

// A banned_until of 0 is a ban without an end. With 1000, the ban holds at second 999 and is over
// at second 1000.
bool banStillRunning(const Row& user) {
  const int64_t until = AsInt64(Col(user, "banned_until"));
  return until == 0 || now() < until;
}

// The password is checked before the status, so only someone who knows it learns that the account
// is disabled or banned, and why.
void memberSignIn(App& app, http::Request& req, http::Response& res, const SignInForm& form) {
  if (localLoginOff(app)) return answerErr(res, req, 403, "api.t158");
  const std::optional<Row> user = findUserByName(form.username);
  // An unknown name and a wrong password share this answer. Past this line the row exists, so
  // dereferencing user is valid.
  if (!passwordMatches(user, form.password)) return answerErr(res, req, 400, "api.t160");
  const int64_t status = AsInt64(Col(*user, "status"));
  if (status == kStatusDisabled) return answerErr(res, req, 403, "api.s519");
  if (status == kStatusBanned && banStillRunning(*user)) {
    return jsonErr(res, 403, tr(req, "api.t164") + AsString(Col(*user, "ban_reason")));
  }
  const int64_t user_id = AsInt64(Col(*user, "id"));
  touchUserLoginIP(app, user_id, clientAddress(app, req));
  app.Sess.Issue(res, &req, kSessionKindUser, user_id, form.username, cookieSecure(app, req));
  // The requested target survives only as a path on this site: "//x" comes back empty from
  // safeRedirect and becomes "/".
  std::string redirect = safeRedirect(form.next);
  if (redirect.empty()) redirect = "/";
  jsonOK(res, Value{{"redirect", redirect}}, tr(req, "api.s577"));
}

}  // namespace

// A missing database or a failed read looks like an unknown name to the caller, so the sign-in is
// refused; a failed read is also logged.
std::optional<Row> findUserByName(const std::string& username) {
  auto db = DB();
  if (!db) return std::nullopt;
  auto row = db->GetRowPrepared(
      "SELECT id, username, password, email, gid, status, banned_until, ban_reason FROM nb_users "
      "WHERE username = ? LIMIT 1",
      {username});
  if (!row) {
    logf("[auth] 读取会员失败: {}", row.error().message());
    return std::nullopt;
  }
  return *row;
}

bool passwordMatches(const std::optional<Row>& row, const std::string& password) {
  if (!row) {
    // The result is dropped on purpose: the call is there for its running time.
    crypto::bcryptVerify(dummyHash(), password);
    return false;
  }
  return crypto::bcryptVerify(AsString(Col(*row, "password")), password);
}

}  // namespace detail

// The limit and the captcha come before the split, so both sign-in variants share them. A request
// over the limit is refused before its captcha code is used up.
void apiLogin(App& app, http::Request& req, http::Response& res) {
  using namespace detail;
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  const RateRule& rule = rate::kLogin;
  if (!app.Limit.Allow(rule.key(clientAddress(app, req)), rule.limit, rule.window)) {
    return answerErr(res, req, 429, "api.s572");
  }
  if (!requireAuthCaptcha(res, req, CaptchaFields::kPostBodyOnly)) return;
  SignInForm form;
  form.username = trimSpace(req.PostFormValue("username"));
  form.password = req.PostFormValue("password");
  form.next = req.PostFormValue("next");
  // The path chooses the variant: "/admin/" anywhere in it leads to the console sign-in.
  if (req.path.find("/admin/") != std::string::npos) return consoleSignIn(app, req, res, form);
  memberSignIn(app, req, res, form);
}

}  // namespace nb
