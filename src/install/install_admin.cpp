// The first administrator and the community account every administrator is linked to.
#include "accounts/names/names.h"
#include "core/db/database.h"
#include "core/db/exact_username.h"
#include "core/db/subscription_changes.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/password.h"
#include "core/web/text.h"
#include "install/install.h"
#include "platform/crypto/bcrypt.h"

namespace nb {
namespace {

constexpr const char* kLoungeSlug = "lounge";

int64_t adminGroup(const App& app) {
  ConfigPtr cfg = app.Cfg;
  return cfg && cfg->Admin.GID > 0 ? cfg->Admin.GID : 1;
}

std::optional<int64_t> findID(Database& db, const std::string& sql, const Args& args) {
  Result<std::optional<Row>> row = db.GetRowPrepared(sql, args);
  if (!row.ok() || !row->has_value()) return std::nullopt;
  return AsInt64(Col(**row, "id"));
}

// An existing account: with `reset` it takes the new e-mail, password and group and becomes
// active; without, it only gains the group and an e-mail it did not have.
Error refreshExistingUser(Database& db, int64_t id, const std::string& email,
                          const std::string& password_hash, int64_t gid, bool reset) {
  if (reset) {
    Result<int64_t> changed =
        db.UpdatePrepared("UPDATE nb_users SET email=?, password=?, status=1, gid=? WHERE id=?",
                          {email, password_hash, gid, id});
    return errorOf(changed);
  }
  if (!email.empty()) {
    db.UpdatePrepared("UPDATE nb_users SET email=?, gid=? WHERE id=? AND (email='' OR email=?)",
                      {email, gid, id, email});
  } else {
    db.UpdatePrepared("UPDATE nb_users SET gid=? WHERE id=?", {gid, id});
  }
  return {};
}

void subscribeToLounge(Database& db, int64_t user_id, int64_t created_at) {
  std::optional<int64_t> board = findID(db, "SELECT id FROM nb_boards WHERE slug=?", {kLoungeSlug});
  if (!board) return;
  db.ExecSQL("INSERT INTO nb_subscriptions (user_id,board_id,created_at) VALUES (?,?,?)",
             {user_id, *board, created_at});
  noteSubscriptionsChanged(user_id);
}

Result<int64_t> insertCommunityUser(Database& db, const std::string& name, std::string email,
                                    const std::string& password_hash, int64_t gid,
                                    int64_t created_at) {
  // An e-mail address belongs to one account; the new one goes without when it is in use.
  if (!email.empty() && findID(db, "SELECT id FROM nb_users WHERE email=? AND email<>''", {email})) {
    email.clear();
  }
  // display_name is a unique key: a member already shown under this name must not make the
  // insert fail, so the name is allocated like a registration's, and written with the keys
  // while no other name is being written.
  keyMembersWithoutKeys(NameField::kDisplayName);
  NameWriteLock names_lock;
  if (!names_lock.held()) return Error("names are being written; try again");
  std::string display_name = allocateUniqueDisplayName(autoDisplayName(name), 0);
  std::string profile_slug = allocateUniqueProfileSlug("", 0);
  Result<int64_t> id = db.InsertPrepared(
      "INSERT INTO nb_users "
      "(username,email,password,display_name,profile_slug,avatar,gid,birth_year,conduct_ok,status,"
      "created_at,username_skeleton,display_name_skeleton) VALUES (?,?,?,?,?,?,?,0,1,1,?,?,?)",
      {name, email, password_hash, display_name, profile_slug, "", gid, created_at,
       nameSkeleton(name), nameSkeleton(display_name)});
  if (!id) return id.error();
  subscribeToLounge(db, *id, created_at);
  return *id;
}

// Deletes every administrator row and inserts the new one in one transaction, so that a
// failed insert leaves the old administrators in place.
Error replaceAdministrators(Database& db, const std::string& name, const std::string& hash,
                            const std::string& email, int64_t user_id, int64_t created_at) {
  return db.WithTx([&](Tx& tx) -> Error {
    tx.DeletePrepared("DELETE FROM nb_admins");
    Result<int64_t> id = tx.InsertPrepared(
        "INSERT INTO nb_admins "
        "(username,password,email,user_id,role,must_change,status,created_at) "
        "VALUES (?,?,?,?,'super',0,1,?)",
        {name, hash, email, user_id, created_at});
    if (!id) return id.error();
    Result<std::optional<Row>> row =
        tx.GetRowPrepared("SELECT id,username FROM nb_admins WHERE id=? AND status=1", {*id});
    if (!row) return row.error();
    if (!row->has_value()) return Error("管理员写入后校验失败");
    return Error();
  });
}

}  // namespace

bool memberHoldsNameInAnotherCase(const std::string& name) {
  auto db = DB();
  if (!db) return false;
  return findID(*db, "SELECT id FROM nb_users WHERE " + std::string(kUsernameInAnotherCase),
                {name, name})
      .has_value();
}

Result<int64_t> upsertCommunityUserForAdmin(App& app, const std::string& name,
                                            const std::string& email,
                                            const std::string& password_hash, int64_t created_at,
                                            bool reset) {
  auto db = DB();
  if (!db) return Error("数据库未连接");
  const int64_t gid = adminGroup(app);
  const std::string same_name =
      "SELECT id FROM nb_users WHERE " + std::string(kSameUsernameExactly);
  if (std::optional<int64_t> id = findID(*db, same_name, {name, name})) {
    if (Error err = refreshExistingUser(*db, *id, email, password_hash, gid, reset)) return err;
    return *id;
  }
  return insertCommunityUser(*db, name, email, password_hash, gid, created_at);
}

Error writeInstallAdmin(App& app, const std::string& name, const std::string& password,
                        const std::string& email) {
  const std::string admin_name = trimSpace(name);
  const std::string admin_email = trimSpace(email);
  if (admin_name.empty()) return Error("管理员信息不完整");
  if (Error err = validatePassword(password, kMinPasswordLength)) return err;
  Result<std::string> hash = crypto::bcryptHash(password);
  if (!hash) return hash.error();
  const int64_t created_at = now();
  Result<int64_t> user_id =
      upsertCommunityUserForAdmin(app, admin_name, admin_email, *hash, created_at, true);
  if (!user_id) return user_id.error();
  auto db = DB();
  if (!db) return Error("数据库未连接");
  return replaceAdministrators(*db, admin_name, *hash, admin_email, *user_id, created_at);
}

}  // namespace nb
