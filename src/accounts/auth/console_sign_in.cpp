// Console sign-in: only the configured administrator name, checked against its nb_admins row,
// or (first time) against the community administrator's member password, which creates the row.
#include <optional>
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/auth/auth_common.h"
#include "accounts/auth/sign_in_steps.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/exact_username.h"
#include "core/guards/admin_identity.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"

namespace nb::detail {
namespace {

constexpr const char* kActFailed = "login_failed";
constexpr const char* kActSuccess = "login_success";

// Refusals that concern the name, the password or the role go through here and leave an audit
// line; the 500 answers below call answerErr directly and leave none.
void refuse(http::Response& res, const http::Request& req, const SignInForm& form, int code,
            const char* key) {
  auditAdmin(req, form.username, kActFailed);
  answerErr(res, req, code, key);
}

std::optional<Row> findActiveAdminRow(const std::string& username) {
  auto db = DB();
  if (!db) return std::nullopt;
  auto row = db->GetRowPrepared(
      "SELECT id, username, password, user_id FROM nb_admins WHERE username = ? AND status = 1 "
      "LIMIT 1",
      {username});
  // Two levels: an error here means the query failed, while a query that matched nothing succeeds
  // and passes on an empty optional.
  if (!row) {
    logf("[auth] 读取管理员失败: {}", row.error().message());
    return std::nullopt;
  }
  return *row;
}

std::optional<Row> findUserByID(int64_t user_id) {
  auto db = DB();
  // An id of 0 marks a console row that is not linked yet; it is turned away without a query, and
  // linkedMember goes on to the name.
  if (!db || user_id <= 0) return std::nullopt;
  auto row =
      db->GetRowPrepared("SELECT id, username, gid, status FROM nb_users WHERE id = ?", {user_id});
  if (!row) return std::nullopt;
  return *row;
}

std::optional<Row> findUserNamedExactly(const std::string& name) {
  auto db = DB();
  if (!db || name.empty()) return std::nullopt;
  // The shared condition takes the name twice, hence the two equal parameters.
  auto row = db->GetRowPrepared("SELECT id, username, gid, status FROM nb_users WHERE " +
                                    std::string(kSameUsernameExactly) + " LIMIT 1",
                                {name, name});
  if (!row) return std::nullopt;
  return *row;
}

// The member behind a console row: its linked id, else the member of exactly the row's name
// (the typed name when the row has none); a member "ADMIN" or "admín" is not the row "admin".
std::optional<Row> linkedMember(const Row& admin_row, const std::string& typed_name) {
  if (auto by_id = findUserByID(AsInt64(Col(admin_row, "user_id")))) return by_id;
  const std::string row_name = AsString(Col(admin_row, "username"));
  return findUserNamedExactly(row_name.empty() ? typed_name : row_name);
}

// The last step of both sign-in paths. The session carries the nb_admins id, not the member's
// nb_users id, so the two must not be mixed up by the callers.
void finish(App& app, http::Request& req, http::Response& res, const SignInForm& form,
            int64_t admin_id) {
  app.Sess.Issue(res, &req, kSessionKindAdmin, admin_id, form.username,
                 nb::adminCookieSecure(app, req));
  auditAdmin(req, form.username, kActSuccess);
  jsonOK(res, Value{{"redirect", "/admin"}}, tr(req, "api.s577"));
}

void signInWithAdminRow(App& app, http::Request& req, http::Response& res, const SignInForm& form,
                        const Row& admin_row) {
  // The password comes before the role check: a wrong one gets 400, and the 403 that tells about
  // the member's role is seen only by someone who knows the password.
  if (!crypto::bcryptVerify(AsString(Col(admin_row, "password")), form.password)) {
    return refuse(res, req, form, 400, "api.t160");
  }
  const std::optional<Row> member = linkedMember(admin_row, form.username);
  // The console password alone is not enough. The member behind the row is looked up again at each
  // sign-in, so one who has lost the administrator role is refused even though the nb_admins row
  // is still active.
  if (!member || !communityUserIsAdmin(app, member)) {
    return refuse(res, req, form, 403, "api.t161");
  }
  const int64_t admin_id = AsInt64(Col(admin_row, "id"));
  // A row found by name gets the member's id here. With user_id 0 and a member of id 7, this
  // sign-in stores 7 and the next one finds the member by id, even after a rename. A failed update
  // is only logged, because this sign-in does not need the link and the next one tries again.
  if (AsInt64(Col(admin_row, "user_id")) == 0) {
    auto linked = DB()->UpdatePrepared("UPDATE nb_admins SET user_id = ? WHERE id = ?",
                                       {AsInt64(Col(*member, "id")), admin_id});
    if (!linked) logf("[auth] 关联管理员社区账号失败: {}", linked.error().message());
  }
  finish(app, req, res, form, admin_id);
}

void signInCreatingAdminRow(App& app, http::Request& req, http::Response& res,
                            const SignInForm& form) {
  // The optional is handed on unchecked, and the insert below dereferences it, so the two checks
  // that follow must keep refusing an empty member.
  const std::optional<Row> member = findUserByName(form.username);
  if (!passwordMatches(member, form.password)) return refuse(res, req, form, 400, "api.t160");
  if (!communityUserIsAdmin(app, member)) return refuse(res, req, form, 403, "api.t162");
  // The console row gets its own hash of the same password. From then on the console checks this
  // copy: apiPassword and apiResetConfirm update nb_users and leave nb_admins as it is.
  auto hash = crypto::bcryptHash(form.password);
  if (!hash) return answerErr(res, req, 500, "api.t021");
  auto db = DB();
  if (!db) return answerErr(res, req, 500, "api.t163");
  auto admin_id = db->InsertPrepared(
      "INSERT INTO nb_admins (username, password, email, user_id, role, must_change, status, "
      "created_at) VALUES (?, ?, ?, ?, 'super', 0, 1, ?)",
      {form.username, *hash, AsString(Col(*member, "email")), AsInt64(Col(*member, "id")), now()});
  if (!admin_id) {
    logf("[auth] 创建管理员账号失败: {}", admin_id.error().message());
    return answerErr(res, req, 500, "api.t163");
  }
  // The insert yields the new row's id, which the session needs just as it does for a row that was
  // found.
  finish(app, req, res, form, *admin_id);
}

// Both sides are lowered, so "Admin" passes for a configured "admin". Nothing is trimmed here.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return toLowerUnicode(a) == toLowerUnicode(b);
}

}  // namespace

void consoleSignIn(App& app, http::Request& req, http::Response& res, const SignInForm& form) {
  // The name is compared before the database is asked, so any other name gets 403 without a
  // lookup. What goes on to the queries is the name as typed, not the configured one.
  if (!sameNameIgnoringCase(form.username, adminUsername(app))) {
    return refuse(res, req, form, 403, "api.t159");
  }
  if (const std::optional<Row> admin_row = findActiveAdminRow(form.username)) {
    // Finding a row settles the path: a wrong console password ends in a refusal there and does
    // not fall through to the member password below.
    return signInWithAdminRow(app, req, res, form, *admin_row);
  }
  signInCreatingAdminRow(app, req, res, form);
}

}  // namespace nb::detail
