// The start-up schema upgrade: one fixed sequence of idempotent steps.
#include <fmt/format.h>

#include <array>

#include "core/schema/schema.h"
#include "core/schema/upgrade_steps.h"
#include "core/session/session_persister.h"
#include "core/web/clock.h"
#include "core/web/product.h"
#include "platform/base/log.h"

namespace nb::schema_detail {
namespace {

struct ColumnAddition {
  const char* table;
  const char* column;
  const char* definition;
};

void addColumns(Database& db, std::initializer_list<ColumnAddition> additions) {
  for (const ColumnAddition& addition : additions) {
    addCol(db, addition.table, addition.column, addition.definition);
  }
}

void ensureSessionsTable(Database& db) {
  EnsureSessionsTable();
  addCol(db, "nb_sessions", "last_seen", "int(10) NOT NULL DEFAULT 0");
}

void addUserProfileColumns(Database& db) {
  addColumns(db, {
                     {"nb_users", "profile_public", "tinyint NOT NULL DEFAULT 1"},
                     {"nb_users", "locale", "varchar(16) NOT NULL DEFAULT ''"},
                     {"nb_users", "gid", "int NOT NULL DEFAULT 2"},
                     {"nb_users", "avatar", "varchar(255) NOT NULL DEFAULT ''"},
                     {"nb_users", "reg_ip", "varchar(45) NOT NULL DEFAULT ''"},
                     {"nb_users", "last_login_ip", "varchar(45) NOT NULL DEFAULT ''"},
                     {"nb_users", "last_login_at", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_users", "display_name_changed_at", "int(10) NOT NULL DEFAULT 0"},
                 });
}

void ensureDisplayNameUniqueIndex(Database& db) {
  // Names changed here lose their keys: the start-up fill gives them theirs.
  db.ExecSQL(
      "UPDATE nb_users SET display_name = username, display_name_skeleton = NULL "
      "WHERE display_name = '' OR display_name IS NULL");
  // The smallest id keeps a shared name; every other holder gets "-<id>" within 64 characters.
  db.ExecSQL(
      "UPDATE nb_users u JOIN (SELECT display_name, MIN(id) AS keep_id FROM nb_users "
      "WHERE display_name <> '' GROUP BY display_name HAVING COUNT(*) > 1) d "
      "ON u.display_name = d.display_name AND u.id <> d.keep_id "
      "SET u.display_name = CONCAT(LEFT(u.display_name, "
      "GREATEST(1, 64 - CHAR_LENGTH(CONCAT('-', u.id)))), '-', u.id), "
      "u.display_name_skeleton = NULL");
  addUniqueIndex(db, "nb_users", "uk_display_name", "display_name");
}

// Keys that the sign-up and vote code rely on instead of a look-up alone.
void ensureLookupUniqueKeys(Database& db) {
  addUniqueIndex(db, "nb_users", "uk_username", "username");
  addUniqueKey(db, "nb_votes", "uk_user_target", {"user_id", "target_type", "target_id"});
}

void addProfileSlugColumns(Database& db) {
  addColumns(db, {
                     {"nb_users", "profile_slug", "varchar(32) NOT NULL DEFAULT ''"},
                     {"nb_users", "profile_slug_changed_at", "int(10) NOT NULL DEFAULT 0"},
                 });
  ensureProfileSlugBackfill(db);
}

// Compared as the names themselves are (case and accents aside), and not unique: members who
// already share a key keep their names.
void addNameSkeletonColumns(Database& db) {
  constexpr const char* kSkeleton = "varchar(255) NULL DEFAULT NULL";
  addColumns(db, {
                     {"nb_users", "username_skeleton", kSkeleton},
                     {"nb_users", "display_name_skeleton", kSkeleton},
                 });
  addPlainIndex(db, "nb_users", "idx_username_skeleton", {"username_skeleton"});
  addPlainIndex(db, "nb_users", "idx_display_name_skeleton", {"display_name_skeleton"});
}

void ensureStickyColumns(Database& db) {
  addColumns(db, {
                     {"nb_posts", "sticky_at", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_posts", "sticky_scope", "varchar(16) NOT NULL DEFAULT ''"},
                     {"nb_posts", "sticky_until", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_posts", "sticky_by", "bigint NOT NULL DEFAULT 0"},
                     {"nb_posts", "sticky_sort", "int NOT NULL DEFAULT 0"},
                 });
  db.ExecSQL(
      "UPDATE nb_posts SET sticky_scope = 'board' "
      "WHERE sticky = 1 AND (sticky_scope = '' OR sticky_scope IS NULL)");
}

void ensureStickySettings(Database& db) {
  seedSettings(db,
               {{"sticky_max", "0"}, {"sticky_global_max", "0"}, {"sticky_default_hours", "168"}});
  resetStickyCapsOnce(db);
}

void ensurePostRankingColumns(Database& db) {
  addCol(db, "nb_posts", "publish_at", "int(10) NOT NULL DEFAULT 0");
  addPlainIndex(db, "nb_posts", "idx_status_publish", {"status", "publish_at"});
  addColumns(db, {
                     {"nb_posts", "edited_at", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_posts", "view_count", "int NOT NULL DEFAULT 0"},
                     {"nb_posts", "favorite_count", "int NOT NULL DEFAULT 0"},
                     {"nb_posts", "image_count", "int NOT NULL DEFAULT 0"},
                     {"nb_posts", "admin_boost", "decimal(6,3) NOT NULL DEFAULT 0"},
                     {"nb_posts", "boost_until", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_posts", "boost_note", "varchar(255) NOT NULL DEFAULT ''"},
                     {"nb_posts", "boost_by", "int NOT NULL DEFAULT 0"},
                     {"nb_posts", "boost_at", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_posts", "is_featured", "tinyint NOT NULL DEFAULT 0"},
                     {"nb_posts", "featured_at", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_posts", "featured_by", "int NOT NULL DEFAULT 0"},
                     {"nb_posts", "featured_sort", "int NOT NULL DEFAULT 0"},
                 });
  addPlainIndex(db, "nb_posts", "idx_featured", {"status", "is_featured", "featured_sort"});
}

// Keys the public listings, sticky zones and quota counts read through: each list reads its
// rows in one of these orders and stops at its LIMIT, whatever the size of the tables.
void ensureListingIndexes(Database& db) {
  addPlainIndex(db, "nb_posts", "idx_status_score", {"status", "score"});
  addPlainIndex(db, "nb_posts", "idx_board_hot", {"board_id", "status", "hot_score"});
  addPlainIndex(db, "nb_posts", "idx_board_score", {"board_id", "status", "score"});
  addPlainIndex(db, "nb_posts", "idx_user_status", {"user_id", "status"});
  addPlainIndex(db, "nb_posts", "idx_sticky",
                {"sticky", "status", "sticky_scope", "board_id", "sticky_until"});
  addPlainIndex(db, "nb_comments", "idx_user_status", {"user_id", "status"});
  addPostTagSortKeys(db);
}

// Keys the console dashboard and statistics page count through: today's sign-ups, posts,
// comments and active members, and the per-day series over a window of days.
void ensureActivityIndexes(Database& db) {
  addPlainIndex(db, "nb_users", "idx_created", {"created_at"});
  addPlainIndex(db, "nb_users", "idx_last_login", {"last_login_at"});
  addPlainIndex(db, "nb_posts", "idx_created", {"created_at"});
  addPlainIndex(db, "nb_comments", "idx_status_created", {"status", "created_at"});
  addPlainIndex(db, "nb_comments", "idx_created", {"created_at"});
  addPlainIndex(db, "nb_reports", "idx_created", {"created_at"});
}

// Members' live posts and comments, kept on their rows by the writes that change them; counted
// from the content once, when the columns arrive.
void ensureMemberContentCounts(Database& db) {
  const bool added_posts = addCol(db, "nb_users", "post_count", "int NOT NULL DEFAULT 0");
  const bool added_comments = addCol(db, "nb_users", "comment_count", "int NOT NULL DEFAULT 0");
  if (added_posts) {
    db.ExecSQL(
        "UPDATE nb_users u SET u.post_count = "
        "(SELECT COUNT(*) FROM nb_posts p WHERE p.user_id = u.id AND p.status = 1)");
  }
  if (added_comments) {
    db.ExecSQL(
        "UPDATE nb_users u SET u.comment_count = "
        "(SELECT COUNT(*) FROM nb_comments c WHERE c.user_id = u.id AND c.status = 1)");
  }
}

// The member centre lists a member's posts and comments of every status newest first.
void ensureMemberListKeys(Database& db) {
  addPlainIndex(db, "nb_posts", "idx_user_id", {"user_id", "id"});
  addPlainIndex(db, "nb_comments", "idx_user_id", {"user_id", "id"});
}

// The member search reads active members by karma through this key, matching names on the
// key's own copy of them, and stops at the number it shows.
void ensureMemberSearchIndex(Database& db) {
  addPlainIndex(db, "nb_users", "idx_status_karma",
                {"status", "karma", "id", "display_name", "profile_slug"});
}

// The console's member list filtered by status (the banned or disabled few) reads newest first
// through this key instead of walking every member.
void ensureMemberListIndexes(Database& db) {
  addPlainIndex(db, "nb_users", "idx_status", {"status"});
}

void dropRetiredColumns(Database& db) {
  dropCol(db, "nb_boards", "nsfw");
  dropCol(db, "nb_posts", "nsfw");
  db.ExecSQL("DELETE FROM nb_settings WHERE k = 'allow_nsfw'");
}

void ensureAttachmentTables(Database& db) {
  createTable(db, "nb_attachments");
  addColumns(db, {
                     {"nb_attachments", "downloads", "int NOT NULL DEFAULT 0"},
                     {"nb_attachments", "deleted_at", "int(10) NOT NULL DEFAULT 0"},
                     {"nb_attachments", "trash_post_id", "int NOT NULL DEFAULT 0"},
                 });
  // Trash from before deleted_at existed gets its trash time.
  db.ExecSQL(
      "UPDATE nb_attachments SET deleted_at = updated_at "
      "WHERE status = 0 AND deleted_at = 0 AND updated_at > 0");
  createTable(db, "nb_purge_jobs");
  addColumns(db, {
                     {"nb_purge_jobs", "skipped", "int NOT NULL DEFAULT 0"},
                     {"nb_purge_jobs", "left_in_trash", "int NOT NULL DEFAULT -1"},
                 });
  createTable(db, "nb_attachment_refs");
  // Bodies name their files and images by address: each view looks the addresses up.
  addPlainIndex(db, "nb_attachments", "idx_public_url", {"public_url"});
  addPlainIndex(db, "nb_attachments", "idx_thumb_url", {"thumb_url"});
  addPlainIndex(db, "nb_attachments", "idx_storage_path", {"storage_path"});
  addPlainIndex(db, "nb_attachments", "idx_remote_file_id", {"remote_file_id"});
}

void ensureDistSchema(Database& db) {
  createTable(db, "nb_dist_tasks");
  createTable(db, "nb_dist_results");
  createTable(db, "nb_dist_accounts");
  seedDistPermissions(db);
  seedSettings(db, distSettingSeeds());
}

struct NavSeed {
  const char* nav_key;
  const char* english_title;
  const char* chinese_title;
  const char* url;
  int sort_order;
};

constexpr std::array<NavSeed, 5> kNavSeeds = {{
    {"home", "Recommended", "推荐", "/", 10},
    {"popular", "Popular", "热门", "/popular", 20},
    {"latest", "Latest", "最新", "/latest", 25},
    {"discover", "Discover", "发现", "/discover", 30},
    {"category", "Categories", "分类", "/category", 40},
}};

void ensureNavItemsTable(Database& db, bool vardle) {
  createTable(db, "nb_nav_items");
  std::string sql =
      "INSERT IGNORE INTO nb_nav_items (nav_key, title, url, target, icon, sort_order, status, "
      "is_system, created_at, updated_at) VALUES ";
  Args args;
  for (const NavSeed& nav : kNavSeeds) {
    if (!args.empty()) sql += ", ";
    sql += "(?, ?, ?, '_self', '', ?, 1, 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP())";
    args.insert(args.end(), {nav.nav_key, vardle ? nav.chinese_title : nav.english_title, nav.url,
                             nav.sort_order});
  }
  db.ExecSQL(sql, args);
  const char* home_title = vardle ? kNavSeeds[0].chinese_title : kNavSeeds[0].english_title;
  db.ExecSQL(
      "UPDATE nb_nav_items SET title = ?, updated_at = ? "
      "WHERE nav_key = 'home' AND is_system = 1 AND title = '首页'",
      {home_title, now()});
}

struct AdSlotSeed {
  const char* slot_key;
  const char* name;
  const char* page_hint;
  const char* size_hint;
  int sort_order;
};

constexpr std::array<AdSlotSeed, 8> kAdSlotSeeds = {{
    {"feed_aside_card", "订阅流/热门右栏", "/、/popular 右栏快捷入口下", "280xauto", 10},
    {"feed_list_inline", "订阅流/热门列表中插", "/、/popular 主栏第 N 帖后", "728x90", 20},
    {"board_aside_card", "板块页右栏", "/board 右栏快捷入口下", "280xauto", 30},
    {"board_list_inline", "板块列表中插", "/board 列表第 N 帖后", "728x90", 40},
    {"discover_aside_card", "发现页右栏", "/discover 右栏快捷入口下", "280xauto", 50},
    {"category_aside_card", "分类页右栏", "/category 右栏快捷入口下", "280xauto", 60},
    {"thread_aside_card", "帖详情右栏", "/topic 两栏右栏顶部", "300x250", 70},
    {"thread_after_body", "帖详情正文后", "正文与评论之间", "728x90", 80},
}};

void ensureAdTables(Database& db) {
  createTable(db, "nb_ad_slots");
  createTable(db, "nb_ad_creatives");
  seedSettings(db, adSettingSeeds());
  const int64_t now_ts = now();
  for (const AdSlotSeed& slot : kAdSlotSeeds) {
    db.ExecSQL(
        "INSERT IGNORE INTO nb_ad_slots (slot_key, name, page_hint, size_hint, status, is_system, "
        "sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1, ?, ?, ?)",
        {slot.slot_key, slot.name, slot.page_hint, slot.size_hint, slot.sort_order, now_ts,
         now_ts});
  }
}

// A provider's subject is an opaque, case-sensitive text: identities compare byte for byte.
void ensureBinaryIdentityColumns(Database& db) {
  ensureColumnCollation(db, "nb_oauth_identities", "provider", "utf8mb4_bin",
                        "varchar(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL");
  ensureColumnCollation(
      db, "nb_oauth_identities", "subject", "utf8mb4_bin",
      "varchar(191) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL COMMENT 'IdP sub'");
}

// Display names and their keys in the collation that tells every emoji apart. Existing names
// stay as they are: the finer comparison only tells more of them apart.
void ensureNameCollations(Database& db) {
  const std::string c = ServerNameCollation(db);
  ensureColumnCollation(
      db, "nb_users", "display_name", c,
      fmt::format("varchar(64) CHARACTER SET utf8mb4 COLLATE {} NOT NULL DEFAULT ''", c));
  ensureColumnCollation(
      db, "nb_users", "display_name_skeleton", c,
      fmt::format("varchar(255) CHARACTER SET utf8mb4 COLLATE {} NULL DEFAULT NULL", c));
  ensureColumnCollation(db, "nb_name_claims", "skeleton", c,
                        fmt::format("varchar(255) CHARACTER SET utf8mb4 COLLATE {} NOT NULL", c));
}

// Accounts made by single sign-on got a password nobody knows. Those from before the column
// are the ones whose identity row was written in the same second as the account.
void ensurePasswordSetColumn(Database& db) {
  if (!addCol(db, "nb_users", "password_set",
              "tinyint NOT NULL DEFAULT 1 COMMENT '0: made by single sign-on, no password its "
              "member knows'")) {
    return;
  }
  Error err = db.ExecSQL(
      "UPDATE nb_users u JOIN nb_oauth_identities i ON i.user_id = u.id "
      "AND i.created_at = u.created_at SET u.password_set = 0");
  if (err) logf("schema backfill nb_users.password_set: {}", err.message());
}

}  // namespace

void runSchemaUpgrade(Database& db, bool vardle) {
  ensureSessionsTable(db);
  for (const char* table : {"nb_board_mods", "nb_groups", "nb_group_permissions"}) {
    createTable(db, table);
  }
  addUserProfileColumns(db);
  addNameSkeletonColumns(db);
  ensureDisplayNameUniqueIndex(db);
  ensureLookupUniqueKeys(db);
  addProfileSlugColumns(db);
  createTable(db, "nb_name_claims");
  ensureNameCollations(db);
  ensureStickyColumns(db);
  ensureStickySettings(db);
  seedSettings(db, {{"admin_idle_minutes", "30"}});
  ensurePostRankingColumns(db);
  ensureListingIndexes(db);
  ensureActivityIndexes(db);
  ensureMemberListIndexes(db);
  ensureMemberContentCounts(db);
  ensureMemberSearchIndex(db);
  ensureMemberListKeys(db);
  // The console's trash lists hidden posts by the time they were trashed.
  addPlainIndex(db, "nb_posts", "idx_status_updated", {"status", "updated_at"});
  seedSettings(db, {{"featured_max", "0"}});
  addColumns(db, {
                     {"nb_announcements", "sticky", "tinyint NOT NULL DEFAULT 0"},
                     {"nb_categories", "description", "varchar(255) NOT NULL DEFAULT ''"},
                 });
  createTable(db, "nb_favorites");
  createTable(db, "nb_post_view_dedup");
  createTable(db, "nb_site_totals");
  // The community accounts of administrators are made after the group repair below, so that
  // gid 1 is already the administrators' group when they are put into it.
  addColumns(db, {
                     {"nb_admins", "role", "varchar(32) NOT NULL DEFAULT 'super'"},
                     {"nb_admins", "user_id", "int NOT NULL DEFAULT 0"},
                 });
  createTable(db, "nb_oauth_identities");
  ensureBinaryIdentityColumns(db);
  ensurePasswordSetColumn(db);
  seedSettings(db, {{"register_open", "0"},
                    {"captcha_content", "0"},
                    {"ui_theme", "ink_teal"},
                    {"ui_color_ink", ""},
                    {"ui_color_accent", ""},
                    {"ui_color_bg", ""}});
  dropRetiredColumns(db);
  seedSettings(db, {{"page_desc_home", ""}});
  seedSettings(db, productSettingSeeds(vardle));
  seedSettings(db, {{"hot_refresh_interval_sec", "60"},
                    {"thread_aside_hot_limit", "6"},
                    {"compliance_enabled", "0"}});
  addCol(db, "nb_reports", "handle_note", "varchar(255) NOT NULL DEFAULT ''");
  // Who put a post in the trash decides who may take it out again.
  addCol(db, "nb_posts", "trashed_by", "varchar(16) NOT NULL DEFAULT ''");
  backfillTrashedByOnce(db);
  ensureAttachmentTables(db);
  seedSettings(db, attachSettingSeeds());
  migrateAttachRateDefaultsV2(db);
  seedAttachUploadPermissions(db);
  ensureDistSchema(db);
  ensureNavItemsTable(db, vardle);
  ensureAdTables(db);
  seedGroups(db);
  ensureAdminGroupIsGID1(db);
  backfillAdminCommunityUsers(db);
  ensureRecommendedGroups(db);
  migrateThemeNightTealFactoryColors();
  applyBrandDefaultSeed(db, vardle);
}

}  // namespace nb::schema_detail

namespace nb {

void EnsureSchema() {
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  schema_detail::runSchemaUpgrade(*db, IsVardle());
}

bool IsFactoryNavTitle(std::string_view nav_key, std::string_view title) {
  for (const schema_detail::NavSeed& nav : schema_detail::kNavSeeds) {
    if (nav.nav_key != nav_key) continue;
    // Older set-ups named the home entry "首页".
    return title == nav.english_title || title == nav.chinese_title ||
           (nav_key == "home" && title == "首页");
  }
  return false;
}

}  // namespace nb
