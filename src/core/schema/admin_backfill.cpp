// Every console administrator gets a community account in the administrators' group (gid 1).
// An existing member is linked only when its e-mail is empty or the administrator's own: a
// matching user name alone does not prove that it is the same person.
#include "core/db/exact_username.h"
#include "core/db/subscription_changes.h"
#include "core/schema/upgrade_steps.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb::schema_detail {
namespace {

// A user_id of 0, or one whose nb_users row is gone, counts as not linked and sends the account
// through the search by name.
struct AdminAccount {
  int64_t id = 0;
  std::string username;
  std::string password;
  std::string email;
  int64_t user_id = 0;
};

AdminAccount adminFromRow(const Row& row) {
  return AdminAccount{AsInt64(Col(row, "id")), AsString(Col(row, "username")),
                      AsString(Col(row, "password")), AsString(Col(row, "email")),
                      AsInt64(Col(row, "user_id"))};
}

// Trimming and lower-casing serve the comparison alone: " Ann" and "ann" come out equal, while the
// stored e-mails keep their spelling.
std::string comparableEmail(const std::string& email) { return toLower(trim(email)); }

// A failed query also reads as false, the same as a missing row.
bool userExists(Database& db, int64_t user_id) {
  Result<std::optional<Row>> row =
      db.GetRowPrepared("SELECT id FROM nb_users WHERE id = ?", {user_id});
  return row && row->has_value();
}

void putInAdminGroup(Database& db, int64_t user_id) {
  db.ExecSQL("UPDATE nb_users SET gid = 1 WHERE id = ?", {user_id});
}

// Ids of 0 or less are ignored, so a stored link is not replaced by an id that names no member.
void linkAdmin(Database& db, const AdminAccount& admin, int64_t user_id) {
  if (user_id > 0) db.ExecSQL("UPDATE nb_admins SET user_id = ? WHERE id = ?", {user_id, admin.id});
}

// Gives 0 both when the board is missing and when the query fails; subscribeToLounge takes 0 as
// nothing to subscribe to.
int64_t loungeBoardID(Database& db) {
  Result<std::optional<Row>> row =
      db.GetRowPrepared("SELECT id FROM nb_boards WHERE slug = 'lounge'");
  if (!row || !row->has_value()) return 0;
  return AsInt64(Col(**row, "id"));
}

// 0 when the insert fails (logged).
int64_t createCommunityUser(Database& db, const AdminAccount& admin, int64_t created_at) {
  const std::string slug = migrateAllocProfileSlug(db, 0);
  // The stored password value is copied as it stands, without hashing it again. gid 1 is part of
  // the insert, so a new account needs no putInAdminGroup afterwards.
  Result<int64_t> id = db.InsertPrepared(
      "INSERT INTO nb_users (username, email, password, display_name, profile_slug, avatar, gid, "
      "birth_year, conduct_ok, status, created_at, username_skeleton, display_name_skeleton) "
      "VALUES (?, ?, ?, ?, ?, '', 1, 0, 1, 1, ?, ?, ?)",
      {admin.username, admin.email, admin.password, admin.username, slug, created_at,
       nameSkeleton(admin.username), nameSkeleton(admin.username)});
  if (!id) {
    logf("backfill admin user {}: {}", admin.username, id.error().message());
    return 0;
  }
  return *id;
}

// A subscription that already exists is left alone by INSERT IGNORE. The change is noted after the
// insert, so that whoever reacts to it can find the new row.
void subscribeToLounge(Database& db, int64_t user_id, int64_t board_id, int64_t created_at) {
  if (board_id <= 0) return;
  db.ExecSQL("INSERT IGNORE INTO nb_subscriptions (user_id, board_id, created_at) VALUES (?, ?, ?)",
             {user_id, board_id, created_at});
  noteSubscriptionsChanged(user_id);
}

// Takes the first case that fits: a valid link only has its group set again, a member of the same
// name is linked or refused, and otherwise an account is created. Running it again on a linked
// administrator therefore creates nothing.
void backfillOne(Database& db, const AdminAccount& admin, int64_t lounge_id, int64_t now_ts) {
  if (admin.user_id > 0 && userExists(db, admin.user_id)) {
    putInAdminGroup(db, admin.user_id);
    return;
  }
  Result<std::optional<Row>> same_name =
      db.GetRowPrepared("SELECT id, email FROM nb_users WHERE " + std::string(kSameUsernameExactly),
                        {admin.username, admin.username});
  if (same_name && same_name->has_value()) {
    const int64_t member_id = AsInt64(Col(**same_name, "id"));
    const std::string member_email = comparableEmail(AsString(Col(**same_name, "email")));
    // An administrator without an e-mail is not linked to a member who has one, since "" differs
    // from any filled address. The refusal also ends the work here, so no second account of that
    // name is tried.
    if (!member_email.empty() && member_email != comparableEmail(admin.email)) {
      logf("backfill admin user {}: member {} has another e-mail; not linked", admin.username,
           member_id);
      return;
    }
    putInAdminGroup(db, member_id);
    linkAdmin(db, admin, member_id);
    return;
  }
  const int64_t user_id = createCommunityUser(db, admin, now_ts);
  // The link is written last and only for a real id; after a failed insert the administrator stays
  // unlinked and the next run tries again.
  if (user_id <= 0) return;
  subscribeToLounge(db, user_id, lounge_id, now_ts);
  linkAdmin(db, admin, user_id);
}

}  // namespace

void backfillAdminCommunityUsers(Database& db) {
  Result<Rows> rows =
      db.GetAllPrepared("SELECT id, username, password, email, user_id FROM nb_admins");
  if (!rows || rows->empty()) return;
  // Time and board are read once, so accounts created in one run share their created_at and the
  // board is not looked up for each administrator.
  const int64_t now_ts = now();
  const int64_t lounge_id = loungeBoardID(db);
  for (const Row& row : *rows) {
    const AdminAccount admin = adminFromRow(row);
    // The user name is both the search key and the new account's name, so a row without one cannot
    // be matched or created.
    if (admin.username.empty()) continue;
    backfillOne(db, admin, lounge_id, now_ts);
  }
}

}  // namespace nb::schema_detail
