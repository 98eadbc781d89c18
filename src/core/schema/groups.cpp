// The member groups: factory seed, the repair that keeps gid 1 the administrators' group, the
// recommended groups 5 and 6, and their permission rows.
#include <fmt/format.h>

#include <array>

#include "core/schema/upgrade_steps.h"

namespace nb::schema_detail {
namespace {

constexpr const char* kAdminGroupName = "管理员";
constexpr const char* kAdminGroupDesc =
    "后台管理员，须与 config.json admin.username / admin.gid 一致（默认 gid=1）";
constexpr const char* kRestrictedGroupName = "受限用户";
constexpr const char* kRestrictedGroupRenameDesc = "可登录，默认不可发帖/评/票";
// Part of kAdminGroupName, so a group renamed by the repair is recognised as the administrators'
// group on the next run. A new admin name must still contain this mark.
constexpr const char* kAdminNameMark = "管理";

struct GroupSeed {
  int64_t gid;
  const char* name;
  const char* desc;
  int is_default;
  int sort_order;
};

// In insertion order.
constexpr std::array<GroupSeed, 6> kGroupSeeds = {{
    {1, kAdminGroupName, kAdminGroupDesc, 0, 5},
    {5, "新注册用户", "可发帖/评/票/举报/订阅，不可上传图片与屏蔽（防灌水）", 0, 15},
    {2, "普通会员", "注册默认组；完整前台写权限", 1, 20},
    {3, "信任会员", "运营提升的可信用户；权限同普通会员，便于后续加限流/权重", 0, 30},
    {4, kRestrictedGroupName, "可登录，默认不可发帖/评/票（软禁言）", 0, 40},
    {6, "只读会员", "可登录浏览与订阅板块，不可发帖/评/票/举报/屏蔽/上传", 0, 50},
}};

// An unknown gid falls back to the first entry, the administrators' group, so pass only gids that
// are in the table.
const GroupSeed& groupSeed(int64_t gid) {
  for (const GroupSeed& seed : kGroupSeeds) {
    if (seed.gid == gid) return seed;
  }
  return kGroupSeeds[0];
}

// The eight keys from post.create to attach.upload.
constexpr std::array<const char*, 8> kBaseKeys = {
    "post.create",      "comment.create", "vote.cast",    "report.create",
    "subscribe.manage", "block.manage",   "profile.edit", "attach.upload",
};

// Factory values of the eight base keys, in kBaseKeys order.
std::array<int, 8> basePermissionValues(int64_t gid) {
  // Read by position: for gid 4 only the seventh value is 1, which is "profile.edit". Gid 5 lacks
  // "block.manage" and "attach.upload", and gid 6 keeps "subscribe.manage" and "profile.edit". A
  // key added to kBaseKeys needs a value in each row.
  switch (gid) {
    case 1:
    case 2:
    case 3:
      return {1, 1, 1, 1, 1, 1, 1, 1};
    case 4:
      return {0, 0, 0, 0, 0, 0, 1, 0};
    case 5:
      return {1, 1, 1, 1, 1, 0, 1, 0};
    default:  // 6
      return {0, 0, 0, 0, 1, 0, 1, 0};
  }
}

// A permission that is already stored keeps its value, so an operator's change survives later
// upgrades.
void insertPermissionIgnore(Database& db, int64_t gid, const char* key, int value) {
  db.ExecSQL("INSERT IGNORE INTO nb_group_permissions (gid, perm_key, perm_value) VALUES (?, ?, ?)",
             {gid, key, value});
}

void seedBasePermissions(Database& db, int64_t gid) {
  const std::array<int, 8> values = basePermissionValues(gid);
  for (size_t i = 0; i < kBaseKeys.size(); ++i)
    insertPermissionIgnore(db, gid, kBaseKeys[i], values[i]);
}

// The description is a separate argument because the repair gives gid 4 a shorter text than its
// seed entry has.
void insertGroupIgnore(Database& db, const GroupSeed& seed, const char* desc) {
  db.ExecSQL(
      "INSERT IGNORE INTO nb_groups (gid, group_name, group_desc, is_system, is_default, status, "
      "sort_order, created_at, updated_at) "
      "VALUES (?, ?, ?, 1, ?, 1, ?, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())",
      {seed.gid, seed.name, desc, seed.is_default, seed.sort_order});
}

// nullopt when the group is missing or cannot be read.
std::optional<std::string> groupName(Database& db, int64_t gid) {
  Result<std::optional<Row>> row =
      db.GetRowPrepared("SELECT group_name FROM nb_groups WHERE gid = ?", {gid});
  if (!row || !row->has_value()) return std::nullopt;
  return AsString(Col(**row, "group_name"));
}

// A missing or unreadable group counts as not admin. The mark may stand anywhere in the name, so
// "超级管理员" fits as well.
bool adminNamed(const std::optional<std::string>& name) {
  return name && name->find(kAdminNameMark) != std::string::npos;
}

// Changes only an existing row; when the gid is missing nothing is created.
void renameGroup(Database& db, int64_t gid, const char* name, const char* desc, int sort_order) {
  db.ExecSQL("UPDATE nb_groups SET group_name = ?, group_desc = ?, sort_order = ? WHERE gid = ?",
             {name, desc, sort_order, gid});
}

void makeGroup1Admin(Database& db) { renameGroup(db, 1, kAdminGroupName, kAdminGroupDesc, 5); }

void makeGroup4Restricted(Database& db) {
  renameGroup(db, 4, kRestrictedGroupName, kRestrictedGroupRenameDesc, 40);
}

// The administrators' group sits at gid 4: the two groups trade places.
void swapAdminGroupFrom4(Database& db) {
  // Moves members and permissions first; the rows of nb_groups keep their gids and only trade
  // names below.
  swapUserGroupIDs(db, 1, 4);
  // The temporary name keeps two groups from bearing the administrators' name at once between the
  // two renames that follow.
  db.ExecSQL("UPDATE nb_groups SET group_name = '__tmp_admin__', sort_order = 5 WHERE gid = 4");
  makeGroup1Admin(db);
  makeGroup4Restricted(db);
}

// Group 1 is some other group: its members and rights move to gid 4, gid 1 becomes admin.
void moveGroup1To4(Database& db) {
  db.ExecSQL("UPDATE nb_users SET gid = 4 WHERE gid = 1");
  // The rights of gid 1 wait at 9004 while those of gid 4 are deleted. Moved directly, a pair such
  // as gid 4 with "vote.cast" could exist twice and clash.
  db.ExecSQL("UPDATE nb_group_permissions SET gid = 9004 WHERE gid = 1");
  db.ExecSQL("DELETE FROM nb_group_permissions WHERE gid = 4");
  db.ExecSQL("UPDATE nb_group_permissions SET gid = 4 WHERE gid = 9004");
  makeGroup1Admin(db);
  makeGroup4Restricted(db);
  // The rename above does nothing when gid 4 does not exist; this insert creates it then, and is
  // ignored otherwise.
  insertGroupIgnore(db, groupSeed(4), kRestrictedGroupRenameDesc);
  // All rows of gid 1 have moved away by now, so it gets the full factory set. Gid 4 gets only the
  // keys that the moved rows lack.
  seedBasePermissions(db, 1);
  seedBasePermissions(db, 4);
}

}  // namespace

void seedGroups(Database& db) {
  Result<Value> count = db.GetOnePrepared("SELECT COUNT(*) FROM nb_groups");
  // Runs only on an empty table. When the count itself fails nothing is seeded, since the table
  // may well hold groups.
  if (!count || AsInt64(*count) > 0) return;
  std::string sql =
      "INSERT INTO nb_groups (gid, group_name, group_desc, is_system, is_default, status, "
      "sort_order, created_at, updated_at) VALUES ";
  Args args;
  for (const GroupSeed& seed : kGroupSeeds) {
    // The arguments are still empty for the first group, so the comma starts with the second. Each
    // group adds five placeholders and five arguments, 30 in all for the six groups, and their
    // order must match.
    if (!args.empty()) sql += ", ";
    sql += "(?, ?, ?, 1, ?, 1, ?, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())";
    args.insert(args.end(), {seed.gid, seed.name, seed.desc, seed.is_default, seed.sort_order});
  }
  db.ExecSQL(sql, args);
  for (int64_t gid = 1; gid <= 6; ++gid) seedBasePermissions(db, gid);
}

// Group 1 already admin: only missing rights are added. Admin at gid 4: the two trade places.
// Another group at gid 1: it moves to gid 4. No group 1: it is created. The order matters, because
// the swap must be considered before a foreign group 1 is moved onto gid 4.
void ensureAdminGroupIsGID1(Database& db) {
  const std::optional<std::string> group1 = groupName(db, 1);
  if (adminNamed(group1)) {
    seedBasePermissions(db, 1);
  } else if (adminNamed(groupName(db, 4))) {
    swapAdminGroupFrom4(db);
  } else if (group1) {
    moveGroup1To4(db);
  } else {
    insertGroupIgnore(db, groupSeed(1), kAdminGroupDesc);
    seedBasePermissions(db, 1);
  }
}

// Both ids pass through temporary ones, or the first update would mix the two groups for good. For
// 1 and 4: 1 becomes 9001, 4 becomes 9004, then 9004 becomes 1 and 9001 becomes 4. The temporary
// gids must be unused.
void swapUserGroupIDs(Database& db, int64_t gid_a, int64_t gid_b) {
  const int64_t temp_a = gid_a + 9000;
  const int64_t temp_b = gid_b + 9000;
  for (const char* table : {"nb_users", "nb_group_permissions"}) {
    const std::string sql = fmt::format("UPDATE {} SET gid = ? WHERE gid = ?", table);
    db.ExecSQL(sql, {temp_a, gid_a});
    db.ExecSQL(sql, {temp_b, gid_b});
    db.ExecSQL(sql, {gid_a, temp_b});
    db.ExecSQL(sql, {gid_b, temp_a});
  }
}

// Both groups are inserted with is_default 0, so the site's default group stays as it is. Existing
// rows with these gids are kept.
void ensureRecommendedGroups(Database& db) {
  const GroupSeed& newcomers = groupSeed(5);
  const GroupSeed& read_only = groupSeed(6);
  db.ExecSQL(
      "INSERT IGNORE INTO nb_groups (gid, group_name, group_desc, is_system, is_default, status, "
      "sort_order, created_at, updated_at) VALUES "
      "(?, ?, ?, 1, 0, 1, ?, UNIX_TIMESTAMP(), UNIX_TIMESTAMP()), "
      "(?, ?, ?, 1, 0, 1, ?, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())",
      {newcomers.gid, newcomers.name, newcomers.desc, newcomers.sort_order, read_only.gid,
       read_only.name, read_only.desc, read_only.sort_order});
  // Descriptions of system groups 2 to 4 are set to the factory text at each call, even if they
  // were edited; names and permissions are not touched.
  for (int64_t gid : {2, 3, 4}) {
    db.ExecSQL(
        "UPDATE nb_groups SET group_desc = ?, updated_at = UNIX_TIMESTAMP() "
        "WHERE gid = ? AND is_system = 1",
        {groupSeed(gid).desc, gid});
  }
  seedBasePermissions(db, 5);
  seedBasePermissions(db, 6);
}

// Groups 5 and 6 are absent because seedBasePermissions already gives them this key with 0.
void seedAttachUploadPermissions(Database& db) {
  for (int64_t gid : {1, 2, 3}) insertPermissionIgnore(db, gid, "attach.upload", 1);
  insertPermissionIgnore(db, 4, "attach.upload", 0);
}

// Groups 4 and 6 get no row for these two keys at all, rather than a row with 0.
void seedDistPermissions(Database& db) {
  for (int64_t gid : {1, 2, 3, 5}) {
    insertPermissionIgnore(db, gid, "dist.sync", 1);
    insertPermissionIgnore(db, gid, "dist.export", 1);
  }
}

}  // namespace nb::schema_detail
