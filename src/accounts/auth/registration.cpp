// Self-service registration and the live availability check of its form.
#include <optional>
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/auth/auth_common.h"
#include "accounts/captcha/captcha.h"
#include "accounts/names/names.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/subscription_changes.h"
#include "core/db/transaction.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/password.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"

namespace nb {
namespace {

// This path goes only into the registration answer; insertMember stores an empty avatar in the
// row.
constexpr const char* kDefaultAvatar = "/static/img/avatar-default.svg";

// The default is an empty string, so an absent setting counts as closed, as does any value other
// than exactly "1".
bool registerOpen() { return GetSetting("register_open", "") == "1"; }

// The rule builds its key from the client address, so attempts are counted per address and per
// rule.
bool allowedBy(App& app, const http::Request& req, const RateRule& rule) {
  return app.Limit.Allow(rule.key(detail::clientAddress(app, req)), rule.limit, rule.window);
}

// True when some member row has `column` equal to `value` (or the lookup fails, so that a
// broken read never lets a duplicate through).
bool memberWith(const char* column, const std::string& value) {
  auto db = DB();
  if (!db) return true;
  // The column name is joined into the SQL text and must therefore be a literal from this code.
  // The value, which comes from the form, is passed as a bound parameter.
  auto found = db->GetOnePrepared(
      std::string("SELECT id FROM nb_users WHERE ") + column + " = ? LIMIT 1", {value});
  // A failed read gives true, a null result (no such row) gives false, and a found id gives true.
  return !found || !found->is_null();
}

bool usernameTaken(const std::string& username) { return memberWith("username", username); }
// An empty address is not looked up, so it never counts as taken.
bool emailTaken(const std::string& email) { return !email.empty() && memberWith("email", email); }

void answerAvailability(http::Response& res, const http::Request& req, const std::string& field,
                        bool available, const char* key) {
  jsonOK(res, Value{{"field", field}, {"available", available}}, detail::tr(req, key));
}

// The checks run from the form of the name, through exact duplicates, to lookalikes, and the first
// one that fails decides the message. A negative result is still a successful answer with
// available set to false.
void checkUsername(http::Response& res, const http::Request& req, const std::string& value) {
  if (std::string refusal = usernameRefusal(ResolveLanguage(req), value, "api.t216");
      !refusal.empty()) {
    // usernameRefusal has already produced the message text, so it goes out directly;
    // answerAvailability expects a translation key.
    return jsonOK(res, Value{{"field", "username"}, {"available", false}}, refusal);
  }
  if (usernameTaken(value)) return answerAvailability(res, req, "username", false, "api.t217");
  const LookalikeFault fault = lookalikeNameFault(NameField::kUsername, value, 0);
  if (fault != LookalikeFault::kNone) {
    const std::string key = lookalikeRefusalKey(NameField::kUsername, fault);
    return answerAvailability(res, req, "username", false, key.c_str());
  }
  answerAvailability(res, req, "username", true, "api.t218");
}

void checkEmail(http::Response& res, const http::Request& req, const std::string& value) {
  if (!validEmail(value)) return answerAvailability(res, req, "email", false, "api.t219");
  if (emailTaken(value)) return answerAvailability(res, req, "email", false, "api.t220");
  answerAvailability(res, req, "email", true, "api.t221");
}

// Filled in stages by apiRegister: user name and e-mail from the form, then hash, group and
// address, and last the display name and slug, which are picked under the name lock. insertMember
// needs all of them.
struct NewMember {
  std::string username;
  std::string email;
  std::string password_hash;
  std::string display_name;
  std::string profile_slug;
  int64_t gid = 0;
  std::string ip;
};

// Besides the names themselves, the row stores their skeletons, so later lookalike checks can
// compare stored keys. Registration counts as the first sign-in: one address fills both IP
// columns, and one time fills both last_login_at and created_at.
Result<int64_t> insertMember(const NewMember& m) {
  auto db = DB();
  if (!db) return Error("database not ready");
  const int64_t at = now();
  return db->InsertPrepared(
      "INSERT INTO nb_users (username, email, password, display_name, profile_slug, avatar, gid, "
      "birth_year, conduct_ok, status, reg_ip, last_login_ip, last_login_at, created_at, "
      "username_skeleton, display_name_skeleton) "
      "VALUES (?, ?, ?, ?, ?, '', ?, 0, 1, 1, ?, ?, ?, ?, ?, ?)",
      {m.username, m.email, m.password_hash, m.display_name, m.profile_slug, m.gid, m.ip, m.ip, at,
       at, nameSkeleton(m.username), nameSkeleton(m.display_name)});
}

// Runs inside the transaction of apiRegister, so an error returned from here also undoes the
// member row.
Error subscribeToLounge(int64_t user_id) {
  auto db = DB();
  if (!db) return Error("database not ready");
  auto board = db->GetOnePrepared("SELECT id FROM nb_boards WHERE slug = 'lounge' LIMIT 1");
  if (!board) return board.error();
  // A site without a lounge board is no error: the member is created without the subscription.
  if (board->is_null()) return {};
  auto subscribed = db->InsertPrepared(
      "INSERT INTO nb_subscriptions (user_id, board_id, created_at) VALUES (?, ?, ?)",
      {user_id, AsInt64(*board), now()});
  return errorOf(subscribed);
}

// True means that a refusal has been sent and the caller must stop. This is the opposite sense of
// namesNotTaken and the other checks here, where false means already answered.
bool answerLookalike(http::Response& res, const http::Request& req, LookalikeFault fault) {
  if (fault == LookalikeFault::kNone) return false;
  detail::answerErr(res, req, lookalikeRefusalStatus(fault),
                    lookalikeRefusalKey(NameField::kUsername, fault));
  return true;
}

// The new member's user name and e-mail are not taken; answers and returns false otherwise.
bool namesNotTaken(http::Response& res, const http::Request& req, const NewMember& m) {
  // The comma operator sends the answer first and then yields false as the return value.
  if (usernameTaken(m.username)) return detail::answerErr(res, req, 400, "api.t090"), false;
  if (emailTaken(m.email)) return detail::answerErr(res, req, 400, "api.s455"), false;
  return true;
}

// Nor does his user name look like another member's. The missing keys of both kinds of names
// are worked out here, outside the name lock, since his display name is picked under it.
bool namesFree(http::Response& res, const http::Request& req, const NewMember& m) {
  // Exact duplicates are ruled out first, so they get their own message and not the lookalike one.
  if (!namesNotTaken(res, req, m)) return false;
  if (answerLookalike(res, req, lookalikeNameFault(NameField::kUsername, m.username, 0))) {
    return false;
  }
  if (!keyMembersWithoutKeys(NameField::kDisplayName)) {
    return detail::answerErr(res, req, 503, kNamesTryAgainKey), false;
  }
  return true;
}

// The same under the name lock, from the stored keys alone.
bool namesStillFree(http::Response& res, const http::Request& req, const NewMember& m) {
  // The && stops after a failed first check, so the response is answered once at most.
  return namesNotTaken(res, req, m) &&
         !answerLookalike(res, req, storedLookalikeFault(NameField::kUsername, m.username, 0));
}

// The form checks of registration after the captcha; answers and returns false on a failure.
bool validRegistrationForm(http::Response& res, const http::Request& req, const NewMember& m,
                           const std::string& password) {
  // insertMember writes conduct_ok as a fixed 1, so this check is what makes that column true. It
  // must stay ahead of the insert.
  if (req.PostFormValue("conduct") != "1")
    return detail::answerErr(res, req, 400, "api.t157"), false;
  if (std::string refusal = usernameRefusal(ResolveLanguage(req), m.username, "api.t072");
      !refusal.empty()) {
    return jsonErr(res, 400, refusal), false;
  }
  if (password != req.PostFormValue("password_confirm")) {
    return detail::answerErr(res, req, 400, "register.pass_mismatch_submit"), false;
  }
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err)), false;
  }
  if (!validEmail(m.email)) return detail::answerErr(res, req, 400, "api.t089"), false;
  // The name checks read the database, so they come after the tests that need only the form.
  return namesFree(res, req, m);
}

}  // namespace

// The gates run before any field is read, and the rate limit is the last of them, so a request
// refused because registration is closed does not use up the address's allowance.
void apiRegisterCheck(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return detail::answerErr(res, req, 405, "api.t055");
  if (!registerOpen()) return detail::answerErr(res, req, 403, "api.t152");
  if (detail::localRegisterOff(app)) return detail::answerErr(res, req, 403, "api.t153");
  if (!allowedBy(app, req, rate::kRegisterCheck)) {
    return detail::answerErr(res, req, 429, "api.t154");
  }
  // Lower-casing lets "Username" select the same check as "username"; a field name other than the
  // two below ends in the 400 at the bottom.
  const std::string field = toLower(trimSpace(req.FormValue("field")));
  const std::string value = trimSpace(req.FormValue("value"));
  if (field == "username") return checkUsername(res, req, value);
  if (field == "email") return checkEmail(res, req, value);
  detail::answerErr(res, req, 400, "api.t155");
}

// The order matters: cheap gates, captcha, form checks, hashing, then the name lock with a second
// name check, the insert and the session. Each step that fails sends its own answer and ends the
// request.
void apiRegister(App& app, http::Request& req, http::Response& res) {
  // The password travels in the body only: a link carrying one is refused like a wrong method.
  if (req.method != "POST") return detail::answerErr(res, req, 405, "api.t055");
  if (!registerOpen()) return detail::answerErr(res, req, 403, "api.t152");
  if (detail::localRegisterOff(app)) return detail::answerErr(res, req, 403, "api.t153");
  if (!allowedBy(app, req, rate::kRegister)) return detail::answerErr(res, req, 429, "api.t156");
  // Checking a captcha uses up its code, so this comes after the rate limit. A form refused
  // further down needs a new captcha for the next try.
  if (!requireAuthCaptcha(res, req, CaptchaFields::kPostBodyOnly)) return;

  NewMember member;
  member.username = trimSpace(req.PostFormValue("username"));
  // The address is lower-cased before both the duplicate check and the insert, so "Ann@..." and
  // "ann@..." count as one. The password below is taken exactly as sent, spaces included.
  member.email = toLowerUnicode(trimSpace(req.PostFormValue("email")));
  const std::string password = req.PostFormValue("password");
  if (!validRegistrationForm(res, req, member, password)) return;

  // bcrypt is slow by design, so the hash is made before the name lock is taken and other writers
  // of names do not wait for it.
  auto hash = crypto::bcryptHash(password);
  if (!hash) return detail::answerErr(res, req, 500, "api.t021");
  member.password_hash = *hash;
  member.gid = defaultRegisterGID(app);
  member.ip = detail::clientAddress(app, req);

  // The names are checked again and written while no other name is being written.
  NameWriteLock names_lock;
  // The lock object lives until the function returns, so the second check, the choice of names and
  // the insert all happen under it. Without the lock nothing is written.
  if (!names_lock.held()) return detail::answerErr(res, req, 503, kNameLockBusyKey);
  // Two requests for "anna" can both pass the first check. The one that gets the lock second finds
  // the row of the first here and is refused.
  if (!namesStillFree(res, req, member)) return;
  // Display name and slug are picked under the lock and written before it is released, so a name
  // found free here is still free at the insert.
  member.display_name = allocateUniqueDisplayName(autoDisplayName(member.username), 0);
  member.profile_slug = allocateUniqueProfileSlug("", 0);
  // The member and the lounge subscription: both or neither.
  auto user_id = inTransaction(DB(), [&]() -> Result<int64_t> {
    Result<int64_t> id = insertMember(member);
    if (!id) return id;
    // Returning the error makes the transaction fail although the member row was already inserted,
    // so that row is rolled back.
    if (Error error = subscribeToLounge(*id)) return error;
    return id;
  });
  // Called once the transaction is over, whether it succeeded or not; a failure passes 0 in place
  // of the member id.
  noteSubscriptionsChanged(user_id ? *user_id : 0);
  if (!user_id) {
    // The database message goes to the log only, while the client gets a general text.
    logf("[auth] 注册写入会员失败: {}", user_id.error().message());
    return detail::answerErr(res, req, 500, "api.s570");
  }
  // The session is issued only after the transaction succeeded, so it refers to a stored member,
  // who is signed in at once.
  app.Sess.Issue(res, &req, kSessionKindUser, *user_id, member.username, detail::cookieSecure(app, req));
  jsonOK(res,
         Value{{"id", *user_id}, {"display_name", member.display_name}, {"avatar", kDefaultAvatar}},
         "注册成功");
}

}  // namespace nb
