// Reading, saving, finding and regrouping members from the console. Every write runs in one
// transaction with its moderation-log row, under the lockout guard of member_rules.h.
#include <charconv>
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/names/name_cache.h"
#include "accounts/names/names.h"
#include "admin/console/console_detail.h"
#include "admin/console/member_rules.h"
#include "admin/console/members.h"
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/password.h"
#include "core/web/text.h"
#include "platform/crypto/bcrypt.h"

namespace nb::console {
namespace {

constexpr size_t kSearchMaxChars = 64;
constexpr int64_t kSearchHits = 20;

// The form of user/save, read and checked for both create and update.
struct MemberForm {
  int64_t id = 0;  // 0: create
  std::string username;
  std::string email;
  std::string display_name;
  std::string password;
  int64_t gid = 0;
  std::optional<int64_t> status;  // nullopt: keep the stored status (create: active)
};

// Blank or absent: nullopt (keep). 0, 1 and 2 stand; any other number becomes 1. Text that is
// not a number is refused.
Result<std::optional<int64_t>> parseStatusField(const http::Request& req) {
  const std::string text = trim(req.FormValue("status"));
  if (text.empty()) return std::optional<int64_t>();
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return Error("not a number");
  if (value != kMemberDisabled && value != kMemberActive && value != kMemberBanned) {
    value = kMemberActive;
  }
  return std::optional<int64_t>(value);
}

bool activeGroup(int64_t gid) {
  std::shared_ptr<Database> db = DB();
  if (!db || gid <= 0) return false;
  Result<Value> found =
      db->GetOnePrepared("SELECT gid FROM nb_groups WHERE gid = ? AND status = 1", {gid});
  return found && !found->is_null();
}

// The member's stored user name and display name; nullopt when there is no such member.
std::optional<std::pair<std::string, std::string>> storedNames(int64_t id) {
  std::shared_ptr<Database> db = DB();
  if (!db || id <= 0) return std::nullopt;
  auto row = db->GetRowPrepared("SELECT username, display_name FROM nb_users WHERE id = ?", {id});
  if (!row || !row->has_value()) return std::nullopt;
  return std::pair{AsString(Col(**row, "username")), AsString(Col(**row, "display_name"))};
}

// Which of the form's names differ from the member's stored ones (every name of a new member).
struct ChangedNames {
  bool username = true;
  bool display_name = true;
};

ChangedNames changedNames(const MemberForm& f) {
  if (f.id <= 0) return {};
  const std::optional<std::pair<std::string, std::string>> stored = storedNames(f.id);
  // A member who is not there is answered so by the write.
  if (!stored) return {false, false};
  return {stored->first != f.username, stored->second != f.display_name};
}

// The very same names held by another member are refused before anything costlier; the
// write's transaction checks them again. False after answering.
bool refusedTakenNames(const http::Request& req, http::Response& res, const MemberForm& f,
                       const ChangedNames& changed) {
  std::shared_ptr<Database> db = DB();
  if (changed.username && db) {
    Result<Value> holder = db->GetOnePrepared(
        "SELECT id FROM nb_users WHERE username = ? AND id <> ? LIMIT 1", {f.username, f.id});
    if (holder && !holder->is_null()) return answerErr(res, req, 400, "api.t090"), false;
  }
  if (changed.display_name) {
    if (std::string taken = displayNameTakenKey(f.display_name, f.id); !taken.empty()) {
      return answerErr(res, req, 400, taken), false;
    }
  }
  return true;
}

// Names the form changes that could pass for another member's, or that mix scripts, are
// refused; a name kept as it is stays. `look` is lookalikeNameFault before the name lock (it
// works out missing keys) and storedLookalikeFault under it. False after answering.
bool refusedLookalikes(const http::Request& req, http::Response& res, const MemberForm& f,
                       const ChangedNames& changed,
                       LookalikeFault (*look)(NameField, std::string_view, int64_t)) {
  const std::pair<NameField, const std::string*> names[] = {
      {NameField::kUsername, changed.username ? &f.username : nullptr},
      {NameField::kDisplayName, changed.display_name ? &f.display_name : nullptr},
  };
  for (const auto& [field, name] : names) {
    if (name == nullptr) continue;
    const LookalikeFault fault = look(field, *name, f.id);
    if (fault != LookalikeFault::kNone) {
      return answerErr(res, req, lookalikeRefusalStatus(fault), lookalikeRefusalKey(field, fault)),
             false;
    }
  }
  return true;
}

// A display name stored before spaces were folded ("Alice  Walker") stays as it is while the
// form keeps it: folding it could meet another member's name.
void keepStoredSpacing(MemberForm& f) {
  const std::optional<std::pair<std::string, std::string>> names = storedNames(f.id);
  if (!names) return;
  const std::string& stored = names->second;
  if (stored != f.display_name && normalizeDisplayName(stored) == f.display_name) {
    f.display_name = stored;
  }
}

// Reads the form and answers the first fault; nullopt after answering.
std::optional<MemberForm> readMemberForm(const http::Request& req, http::Response& res) {
  if (!checkTextFields(req, res, {"username", "email", "display_name", "password"})) {
    return std::nullopt;
  }
  const std::optional<int64_t> id = formOptionalID(req, "id");
  if (!id) return answerBadID(req, res), std::nullopt;
  MemberForm f;
  f.id = *id;
  f.username = trimSpace(req.FormValue("username"));
  f.email = trimSpace(toLowerUnicode(req.FormValue("email")));
  f.display_name = normalizeDisplayName(req.FormValue("display_name"));
  f.password = req.FormValue("password");
  if (std::string refusal = usernameRefusal(ResolveLanguage(req), f.username, "api.t088");
      !refusal.empty()) {
    return jsonErr(res, 400, refusal), std::nullopt;
  }
  if (!f.email.empty() && !validEmail(f.email)) {
    return answerErr(res, req, 400, "api.t089"), std::nullopt;
  }
  Result<std::optional<int64_t>> status = parseStatusField(req);
  if (!status) return answerErr(res, req, 400, "admin_users.bad_status"), std::nullopt;
  f.status = *status;
  f.gid = parseID(trim(req.FormValue("gid"))).value_or(0);
  if (!activeGroup(f.gid)) return answerErr(res, req, 400, "api.t070"), std::nullopt;
  if (f.display_name.empty()) f.display_name = autoDisplayName(f.username);
  if (std::string fault = validateDisplayName(f.display_name); !fault.empty()) {
    return jsonErr(res, 400, fault), std::nullopt;
  }
  keepStoredSpacing(f);
  const ChangedNames changed = changedNames(f);
  if (!refusedTakenNames(req, res, f, changed) ||
      !refusedLookalikes(req, res, f, changed, lookalikeNameFault)) {
    return std::nullopt;
  }
  return f;
}

// The password hashed, or nullopt after answering its fault.
std::optional<std::string> hashNewPassword(const http::Request& req, http::Response& res,
                                           const std::string& password) {
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err)), std::nullopt;
  }
  Result<std::string> hash = crypto::bcryptHash(password);
  if (!hash) return answerErr(res, req, 500, "api.t021"), std::nullopt;
  return *hash;
}

Result<bool> taken(Tx& tx, const std::string& sql, const Args& args) {
  Result<Rows> rows = tx.GetAllPrepared(sql, args);
  if (!rows) return rows.error();
  return !rows->empty();
}

// The first of the three names that another member (not `id`; 0: nobody excluded) holds.
Result<std::optional<Refusal>> nameClash(Tx& tx, const MemberForm& f, bool check_username) {
  if (check_username) {
    Result<bool> t = taken(tx, "SELECT id FROM nb_users WHERE username = ? AND id <> ? LIMIT 1",
                           {f.username, f.id});
    if (!t) return t.error();
    if (*t) return std::optional<Refusal>(Refusal{400, "api.t090"});
  }
  if (!f.email.empty()) {
    Result<bool> t =
        taken(tx, "SELECT id FROM nb_users WHERE email = ? AND email <> '' AND id <> ? LIMIT 1",
              {f.email, f.id});
    if (!t) return t.error();
    if (*t) return std::optional<Refusal>(Refusal{400, "api.s455"});
  }
  if (std::string taken = displayNameTakenKey(f.display_name, f.id); !taken.empty()) {
    return std::optional<Refusal>(Refusal{400, taken});
  }
  return std::optional<Refusal>();
}

// The update inside its transaction. `ends_sessions` tells whether the member's sessions end:
// after a new password, a bar or a new sign-in name nothing of the old standing stays valid.
Error writeUpdate(App& app, Tx& tx, const Session& admin, const MemberForm& f,
                  const ChangedNames& changed, const std::optional<std::string>& hash,
                  std::optional<Refusal>& refused, bool& ends_sessions) {
  auto judged = judgeChange(
      app, tx, f.id, 404,
      [&f](MemberState& m) {
        m.username = f.username;
        m.gid = f.gid;
        m.status = f.status.value_or(m.status);
      },
      refused);
  if (!judged) return judged.error();
  if (!*judged) return Error("refused");
  const MemberState& before = (*judged)->before;
  const MemberState& after = (*judged)->after;
  const bool new_name_text = toLowerUnicode(after.username) != toLowerUnicode(before.username);
  Result<std::optional<Refusal>> clash = nameClash(tx, f, new_name_text);
  if (!clash) return clash.error();
  if (*clash) return refuseWith(refused, **clash);

  std::string sql = "UPDATE nb_users SET email = ?, gid = ?, status = ?";
  Args args{f.email, f.gid, after.status};
  // A name is written with its look-alike key; a name kept as it is keeps its key.
  if (changed.username) {
    sql += ", username = ?, username_skeleton = ?";
    args.push_back(f.username);
    args.push_back(nameSkeleton(f.username));
  }
  if (changed.display_name) {
    sql += ", display_name = ?, display_name_skeleton = ?";
    args.push_back(f.display_name);
    args.push_back(nameSkeleton(f.display_name));
  }
  if (hash) {
    sql += ", password = ?, password_set = 1";
    args.push_back(*hash);
  }
  args.push_back(f.id);
  Result<int64_t> updated = tx.UpdatePrepared(sql + " WHERE id = ?", args);
  if (!updated) return updated.error();
  ends_sessions =
      hash.has_value() || after.status != kMemberActive || after.username != before.username;
  if (ends_sessions) {
    if (Error err = deleteMemberSessions(tx, f.id)) return err;
  }
  return modLogTx(tx, admin.UserID, "user_update", "user", f.id, f.username);
}

// The names are checked again and written while no other name is being written. False after
// answering a refusal or a failure.
bool writeUpdateUnderNameLock(App& app, http::Request& req, http::Response& res,
                              const Session& admin, const MemberForm& f,
                              const std::optional<std::string>& hash, bool& ends_sessions) {
  NameWriteLock names_lock;
  if (!names_lock.held()) return answerErr(res, req, 503, kNameLockBusyKey), false;
  const ChangedNames changed = changedNames(f);
  if (!refusedLookalikes(req, res, f, changed, storedLookalikeFault)) return false;
  return runMemberWrite(req, res, "ui.s041", [&](Tx& tx, auto& refused) {
    return writeUpdate(app, tx, admin, f, changed, hash, refused, ends_sessions);
  });
}

void updateMember(App& app, http::Request& req, http::Response& res, const Session& admin,
                  const MemberForm& f) {
  std::optional<std::string> hash;
  if (!f.password.empty()) {
    hash = hashNewPassword(req, res, f.password);
    if (!hash) return;
  }
  bool ends_sessions = false;
  if (!writeUpdateUnderNameLock(app, req, res, admin, f, hash, ends_sessions)) return;
  forgetMemberNames(f.id);
  if (ends_sessions) app.Sess.RevokeUser(kSessionKindUser, f.id);
  jsonOK(res, nullptr, tr(req, "api.s458"));
}

// The insert inside its transaction; the new member's id, or an error.
Result<int64_t> writeCreate(App& app, Tx& tx, const http::Request& req, const Session& admin,
                            const MemberForm& f, const std::string& hash,
                            std::optional<Refusal>& refused) {
  Result<std::optional<Refusal>> clash = nameClash(tx, f, true);
  if (!clash) return clash.error();
  if (*clash) return refuseWith(refused, **clash);
  Result<int64_t> id = tx.InsertPrepared(
      "INSERT INTO nb_users (username, email, password, display_name, profile_slug, avatar, "
      "gid, birth_year, conduct_ok, status, reg_ip, last_login_ip, last_login_at, created_at, "
      "username_skeleton, display_name_skeleton) "
      "VALUES (?, ?, ?, ?, ?, '', ?, 0, 1, ?, ?, '', 0, ?, ?, ?)",
      {f.username, f.email, hash, f.display_name, allocateUniqueProfileSlug("", 0), f.gid,
       f.status.value_or(kMemberActive), clientKey(app, req), now(), nameSkeleton(f.username),
       nameSkeleton(f.display_name)});
  if (!id) return id.error();
  if (*id <= 0) return Error("no new member id");
  if (Error err = modLogTx(tx, admin.UserID, "user_create", "user", *id, f.username)) return err;
  return *id;
}

void createMember(App& app, http::Request& req, http::Response& res, const Session& admin,
                  const MemberForm& f) {
  std::optional<std::string> hash = hashNewPassword(req, res, f.password);
  if (!hash) return;
  NameWriteLock names_lock;
  if (!names_lock.held()) return answerErr(res, req, 503, kNameLockBusyKey);
  if (!refusedLookalikes(req, res, f, ChangedNames{}, storedLookalikeFault)) return;
  int64_t new_id = 0;
  const bool done = runMemberWrite(req, res, "login.create_fail", [&](Tx& tx, auto& refused) {
    Result<int64_t> id = writeCreate(app, tx, req, admin, f, *hash, refused);
    if (!id) return id.error();
    new_id = *id;
    return Error();
  });
  if (done) jsonOK(res, Value{{"id", new_id}}, tr(req, "api.s457"));
}

}  // namespace

std::string memberSearchLabel(std::string_view display_name, std::string_view username) {
  const std::string at_name = "@" + std::string(username);
  if (display_name.empty() || display_name == username) return at_name;
  return std::string(display_name) + " (" + at_name + ")";
}

void apiAdminUserGet(App&, http::Request& req, http::Response& res, const Session&) {
  if (req.method != "GET") return answerErr(res, req, 405, "api.t055");
  const std::optional<int64_t> id = parseID(trim(req.queryValue("id")));
  if (!id) return answerBadID(req, res);
  std::shared_ptr<Database> db = DB();
  if (!db) return answerErr(res, req, 500, "api.server_error");
  Result<std::optional<Row>> row = db->GetRowPrepared(
      "SELECT id, username, email, display_name, gid, status, karma FROM nb_users WHERE id = ?",
      {*id});
  if (!row) return answerErr(res, req, 500, "api.server_error");
  if (!row->has_value()) return answerErr(res, req, 404, "api.s307");
  const Row& r = **row;
  jsonOK(res,
         Value{{"id", AsInt64(Col(r, "id"))},
               {"username", AsString(Col(r, "username"))},
               {"email", AsString(Col(r, "email"))},
               {"display_name", AsString(Col(r, "display_name"))},
               {"gid", AsInt64(Col(r, "gid"))},
               {"status", AsInt64(Col(r, "status"))},
               {"karma", AsInt64(Col(r, "karma"))}},
         "");
}

void apiAdminUserSave(App& app, http::Request& req, http::Response& res, const Session& admin) {
  std::optional<MemberForm> form = readMemberForm(req, res);
  if (!form) return;
  if (form->id > 0) return updateMember(app, req, res, admin, *form);
  createMember(app, req, res, admin, *form);
}

void apiAdminUserSearch(App&, http::Request& req, http::Response& res, const Session&) {
  if (!checkTextFields(req, res, {"q"})) return;
  std::string q = trimSpace(req.FormValue("q"));
  Value items = Value::array();
  if (q.empty()) return jsonOK(res, Value{{"items", items}}, "");
  q = utf8Truncate(q, kSearchMaxChars);
  std::shared_ptr<Database> db = DB();
  if (!db) return answerErr(res, req, 500, "api.server_error");
  const std::string pattern = "%" + q + "%";
  // The text is looked for in the user name and display name keys, each walked alone, so a
  // rare name reads no member rows but those it finds.
  Result<Rows> rows = db->GetAllPrepared(
      "SELECT u.id, u.username, u.display_name FROM nb_users u JOIN ("
      "SELECT id FROM nb_users FORCE INDEX (uk_username) WHERE username LIKE ? "
      "UNION SELECT id FROM nb_users FORCE INDEX (uk_display_name) WHERE display_name LIKE ?"
      ") m ON m.id = u.id WHERE u.status = 1 ORDER BY u.id DESC LIMIT ?",
      {pattern, pattern, kSearchHits});
  if (!rows) return answerErr(res, req, 500, "api.server_error");
  for (const Row& row : *rows) {
    const std::string username = AsString(Col(row, "username"));
    const std::string display = trimSpace(AsString(Col(row, "display_name")));
    items.push_back({{"id", AsInt64(Col(row, "id"))},
                     {"username", username},
                     {"display_name", display},
                     {"value", username},
                     {"label", memberSearchLabel(display, username)}});
  }
  jsonOK(res, Value{{"items", std::move(items)}}, "");
}

void apiAdminUserGroup(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "user_id");
  if (!id) return answerBadID(req, res);
  const int64_t gid = parseID(trim(req.FormValue("gid"))).value_or(0);
  const bool done = runMemberWrite(req, res, "ui.s041", [&](Tx& tx, auto& refused) {
    if (!activeGroup(gid)) return refuseWith(refused, Refusal{400, "api.t070"});
    auto judged = judgeChange(
        app, tx, *id, 400, [gid](MemberState& m) { m.gid = gid; }, refused);
    if (!judged) return judged.error();
    if (!*judged) return Error("refused");
    Result<int64_t> changed =
        tx.UpdatePrepared("UPDATE nb_users SET gid = ? WHERE id = ?", {gid, *id});
    if (!changed) return changed.error();
    return modLogTx(tx, admin.UserID, "user_group", "user", *id, "gid=" + std::to_string(gid));
  });
  // Permissions are read from the member's group at every check: nothing else to refresh.
  if (done) jsonOK(res, nullptr, tr(req, "api.t076"));
}

}  // namespace nb::console
