// Administrator accounts: the accounts page and the create, enable, disable and password
// actions.
#include <string>

#include "accounts/auth/auth.h"
#include "admin/console/console_detail.h"
#include "core/app/json_answer.h"
#include "core/db/exact_username.h"
#include "core/db/transaction.h"
#include "core/i18n/i18n.h"
#include "core/moderation/mod_log.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/password.h"
#include "core/web/privacy.h"
#include "core/web/text.h"
#include "install/install.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"

namespace nb::console {
namespace {

// A missing or unreadable id becomes 0.
int64_t formID(const http::Request& req) { return parseID(req.FormValue("id")).value_or(0); }

// One statement on the administrator and its log line, committed together.
bool changeLogged(App& app, const Session& admin, std::string_view action, int64_t id,
                  const std::string& sql, const Args& args) {
  // An error returned from the lambda undoes the transaction, so a change whose log line can't be
  // written is not kept. The args must follow the order of the placeholders in sql.
  Result<bool> done = inTransaction(DB(), [&]() -> Result<bool> {
    Result<int64_t> changed = DB()->UpdatePrepared(sql, args);
    if (!changed) return changed.error();
    if (Error error = modLog(app, admin.UserID, action, "admin", id, "")) return error;
    return true;
  });
  if (!done) logf("[admin] {} of administrator {}: {}", action, id, done.error().message());
  return done.ok();
}

// Creates an administrator together with a community account of the same name. The form is checked
// first, then the name against both tables, and only then is the password hashed and anything
// written.
void createAccount(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string name = trimSpace(req.FormValue("username"));
  const std::string email = trimSpace(req.FormValue("email"));
  const std::string password = req.FormValue("password");
  // Only the exact value "operator" gives that role; other values, a missing one included, give
  // "super".
  const std::string role = req.FormValue("role") == "operator" ? "operator" : "super";
  // An empty string means that the name is acceptable; otherwise it is the message to show.
  if (std::string refusal = usernameRefusal(ResolveLanguage(req), name, "api.t072");
      !refusal.empty()) {
    return jsonErr(res, 400, refusal);
  }
  if (!isValidUtf8(email)) return answerErr(res, req, 400, "admin.bad_text");
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  auto db = DB();
  if (!db) return answerErr(res, req, 500, "api.server_error");
  auto taken = db->GetOnePrepared("SELECT COUNT(*) FROM nb_admins WHERE username = ?", {name});
  if (!taken) return answerErr(res, req, 500, "api.server_error");
  // Looks among administrators only. A member with exactly this name is no obstacle here, as the
  // next query is about names in another case.
  if (AsInt64(*taken) > 0) return answerErr(res, req, 400, "api.s429");
  // A member "Second" or "sécond" is someone else, and the key has no room for a "second".
  auto near = db->GetOnePrepared(
      "SELECT COUNT(*) FROM nb_users WHERE " + std::string(kUsernameInAnotherCase), {name, name});
  if (!near) return answerErr(res, req, 500, "api.server_error");
  if (AsInt64(*near) > 0) return answerErr(res, req, 400, "admin.member_name_near");
  // Hashing is slow by design, so it is done before the transaction opens. The one hash serves
  // both the community account and the administrator row.
  Result<std::string> hash = crypto::bcryptHash(password);
  if (!hash) return answerErr(res, req, 500, "api.t021");
  const int64_t created_at = now();
  // The community account, the administrator row and the log line: all or nothing.
  bool member_failed = false;
  // The administrator row needs the community account's id, so that account comes first. The
  // lambda sets member_failed by reference, which lets the answer after the rollback tell which
  // step failed.
  Result<int64_t> id = inTransaction(db, [&]() -> Result<int64_t> {
    Result<int64_t> user_id =
        upsertCommunityUserForAdmin(app, name, email, *hash, created_at, false);
    if (!user_id) {
      member_failed = true;
      return user_id;
    }
    // The two literal ones are must_change and status: the account starts enabled, but with a
    // password that someone else chose and that is flagged for changing.
    Result<int64_t> made = db->InsertPrepared(
        "INSERT INTO nb_admins (username, password, email, user_id, role, must_change, status, "
        "created_at) VALUES (?, ?, ?, ?, ?, 1, 1, ?)",
        {name, *hash, email, *user_id, role, created_at});
    if (!made) return made;
    if (Error error = modLog(app, admin.UserID, "admin_create", "admin", *made, name)) return error;
    return made;
  });
  if (!id) return answerErr(res, req, 500, member_failed ? "api.t073" : "login.create_fail");
  jsonOK(res, Value{{"id", *id}}, tr(req, "api.t078"));
}

void enableAccount(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const int64_t id = formID(req);
  if (!changeLogged(app, admin, "admin_enable", id, "UPDATE nb_admins SET status = 1 WHERE id = ?",
                    {id})) {
    return answerErr(res, req, 500, "api.server_error");
  }
  jsonOK(res, nullptr, tr(req, "api.s316"));
}

void disableAccount(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const int64_t id = formID(req);
  // Administrators can't disable themselves, whatever their role and however many others remain.
  if (id == admin.UserID) return answerErr(res, req, 400, "api.t074");
  auto db = DB();
  if (!db) return answerErr(res, req, 400, "api.s433");
  auto supers = db->GetOnePrepared(
      "SELECT COUNT(*) FROM nb_admins WHERE status = 1 AND role = 'super'");
  // A failed count is taken as 0, which makes the test below refuse to disable an active super
  // administrator instead of letting it through.
  const int64_t active_supers = supers ? AsInt64(*supers) : 0;
  auto target = db->GetRowPrepared("SELECT role, status FROM nb_admins WHERE id = ?", {id});
  if (!target || !target->has_value()) return answerErr(res, req, 400, "api.s433");
  // Keeps at least one active super administrator: with two active the count is 2 and the change
  // goes ahead, with one it is refused. Operators and accounts already disabled are not held back
  // by this.
  if (AsString(Col(**target, "role")) == "super" && AsInt64(Col(**target, "status")) == 1 &&
      active_supers <= 1) {
    return answerErr(res, req, 400, "api.t075");
  }
  if (!changeLogged(app, admin, "admin_disable", id, "UPDATE nb_admins SET status = 0 WHERE id = ?",
                    {id})) {
    return answerErr(res, req, 500, "api.server_error");
  }
  // Comes after the commit, so a failed change leaves the sessions alone. Without it, sessions
  // opened earlier would not be ended here.
  app.Sess.RevokeUser(kSessionKindAdmin, id);
  jsonOK(res, nullptr, tr(req, "api.t027"));
}

// Sets a password without asking for the old one, for the administrator's own account or
// another's.
void setPassword(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const int64_t id = formID(req);
  const std::string password = req.FormValue("password");
  if (password != req.FormValue("password_confirm")) {
    return answerErr(res, req, 400, "admin_admins.s015");
  }
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  Result<std::string> hash = crypto::bcryptHash(password);
  if (!hash) return answerErr(res, req, 500, "api.t021");
  // A password set for someone else is flagged for changing, so that its owner picks a new one;
  // one's own password needs no such flag.
  const int64_t must_change = id == admin.UserID ? 0 : 1;
  if (!changeLogged(app, admin, "admin_password", id,
                    "UPDATE nb_admins SET password = ?, must_change = ? WHERE id = ?",
                    {*hash, must_change, id})) {
    return answerErr(res, req, 500, "api.server_error");
  }
  // Sessions opened with the old password end here. When the id is the administrator's own, that
  // includes the session making this request.
  app.Sess.RevokeUser(kSessionKindAdmin, id);
  jsonOK(res, nullptr, tr(req, "api.t079"));
}

}  // namespace

// The op field selects the action, and an unknown or missing op is answered with 400. The admin
// passed in is the one named in the log lines and compared in the checks on one's own account.
void apiAdminAccount(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string op = req.FormValue("op");
  if (op == "create") return createAccount(app, req, res, admin);
  if (op == "enable") return enableAccount(app, req, res, admin);
  if (op == "disable") return disableAccount(app, req, res, admin);
  if (op == "password") return setPassword(app, req, res, admin);
  answerErr(res, req, 400, "api.t024");
}

void pageAdminAdmins(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "admins";
  data["PageTitle"] = tr(req, "page.admin_admins");
  Rows admins;
  // Without a database, or when the query fails, the page still renders with an empty list.
  if (auto db = DB()) {
    auto rows = db->GetAllPrepared(
        "SELECT id, username, email, role, must_change, status, created_at FROM nb_admins "
        "ORDER BY id ASC");
    if (rows) admins = std::move(*rows);
  }
  // The masked form is added beside the address, which stays in the row, so the template has both
  // at hand.
  for (Row& row : admins) row["email_mask"] = MaskEmail(AsString(Col(row, "email")));
  data["Admins"] = std::move(admins);
  if (SessionPtr session = app.Sess.FromRequest(req, kSessionKindAdmin)) {
    // Tells the template which row is the viewer's own; the key stays unset when no administrator
    // session is found.
    data["SelfAdminID"] = session->UserID;
  }
  // data is moved from here, so values for the template must be set before this call.
  render(app, req, res, "template/default/admin/admins.html", std::move(data));
}

}  // namespace nb::console
