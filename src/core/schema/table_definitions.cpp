// CREATE statements of the tables that the start-up upgrade brings to sites whose creation
// script predates them. They match install/database.sql (the attachment table's two trash
// columns are added right after creation), and name the collation so that a table made here
// compares text exactly like one made by the script.
#include <algorithm>
#include <utility>

#include "core/schema/upgrade_steps.h"

namespace nb::schema_detail {
namespace {

// The one list behind both functions below: the table's name first, its CREATE statement second. A
// lookup compares only the first part while the statement alone decides what is made, so the two
// spellings of a name must agree. Were they to differ, createTable would make a table under
// another name than the one it was asked for. An entry added here is at once known to createTable
// and reported by upgradeTableNames. It is a vector and not a map because the order of the entries
// is the creation order that upgradeTableNames hands out.
const std::vector<std::pair<std::string, std::string>>& tableDefinitions() {
  // Each statement says IF NOT EXISTS, so a table that is already there keeps its columns and
  // keys. An edit here therefore reaches only sites that still lack the table; the others need a
  // column or key step as well. Columns that are NOT NULL without a default, such as `board_id` in
  // nb_board_mods, must be given by every insert under strict mode, while those with a default may
  // be left out. `payload_json` and `html_body` are nullable because MySQL takes no plain literal
  // default for text columns. `left_in_trash` starts at -1, which cannot be mistaken for a count
  // of 0.
  static const std::vector<std::pair<std::string, std::string>> definitions = {
      {"nb_board_mods",
       "CREATE TABLE IF NOT EXISTS `nb_board_mods` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`board_id` int NOT NULL, "
       "`user_id` int NOT NULL, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_mod` (`board_id`, `user_id`), "
       "KEY `idx_user` (`user_id`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_groups",
       "CREATE TABLE IF NOT EXISTS `nb_groups` ("
       "`gid` int NOT NULL AUTO_INCREMENT, "
       "`group_name` varchar(64) NOT NULL, "
       "`group_desc` varchar(255) NOT NULL DEFAULT '', "
       "`is_system` tinyint NOT NULL DEFAULT 0, "
       "`is_default` tinyint NOT NULL DEFAULT 0, "
       "`status` tinyint NOT NULL DEFAULT 1, "
       "`sort_order` int NOT NULL DEFAULT 0, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`updated_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`gid`), "
       "UNIQUE KEY `uk_name` (`group_name`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_group_permissions",
       "CREATE TABLE IF NOT EXISTS `nb_group_permissions` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`gid` int NOT NULL, "
       "`perm_key` varchar(64) NOT NULL, "
       "`perm_value` tinyint NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_gid_key` (`gid`, `perm_key`), "
       "KEY `idx_gid` (`gid`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_favorites",
       "CREATE TABLE IF NOT EXISTS `nb_favorites` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`user_id` int NOT NULL, "
       "`post_id` int NOT NULL, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_user_post` (`user_id`, `post_id`), "
       "KEY `idx_post` (`post_id`), "
       "KEY `idx_user_created` (`user_id`, `created_at`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_post_view_dedup",
       "CREATE TABLE IF NOT EXISTS `nb_post_view_dedup` ("
       "`post_id` int NOT NULL, "
       "`viewer_key` varchar(64) NOT NULL, "
       "`last_view_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`post_id`, `viewer_key`), "
       "KEY `idx_last` (`last_view_at`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_site_totals",
       "CREATE TABLE IF NOT EXISTS `nb_site_totals` ("
       "`name` varchar(32) NOT NULL, "
       "`value` bigint NOT NULL DEFAULT 0, "
       "`counted_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`name`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_name_claims",
       "CREATE TABLE IF NOT EXISTS `nb_name_claims` ("
       "`field` varchar(16) NOT NULL, "
       "`skeleton` varchar(255) NOT NULL, "
       "`user_id` int NOT NULL, "
       "`first_holder` tinyint NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`field`, `skeleton`, `user_id`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_oauth_identities",
       "CREATE TABLE IF NOT EXISTS `nb_oauth_identities` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`provider` varchar(32) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL, "
       "`subject` varchar(191) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL COMMENT 'IdP sub', "
       "`user_id` int NOT NULL, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_provider_subject` (`provider`, `subject`), "
       "KEY `idx_user_id` (`user_id`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_attachments",
       "CREATE TABLE IF NOT EXISTS `nb_attachments` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`user_id` int NOT NULL, "
       "`driver` varchar(16) NOT NULL DEFAULT 'local', "
       "`attach_key` varchar(128) NOT NULL, "
       "`filename` varchar(255) NOT NULL DEFAULT '', "
       "`remote_file_id` varchar(128) NOT NULL DEFAULT '', "
       "`storage_path` varchar(512) NOT NULL DEFAULT '', "
       "`public_url` varchar(512) NOT NULL DEFAULT '', "
       "`thumb_url` varchar(512) NOT NULL DEFAULT '', "
       "`mime` varchar(128) NOT NULL DEFAULT '', "
       "`ext` varchar(16) NOT NULL DEFAULT '', "
       "`bytes` bigint NOT NULL DEFAULT 0, "
       "`width` int NOT NULL DEFAULT 0, "
       "`height` int NOT NULL DEFAULT 0, "
       "`sha256` varchar(64) NOT NULL DEFAULT '', "
       "`status` tinyint NOT NULL DEFAULT 1, "
       "`downloads` int NOT NULL DEFAULT 0, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`updated_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_attach_key` (`attach_key`), "
       "KEY `idx_user_status` (`user_id`, `status`, `id`), "
       "KEY `idx_orphan_scan` (`status`, `created_at`), "
       "KEY `idx_public_url` (`public_url`), "
       "KEY `idx_thumb_url` (`thumb_url`), "
       "KEY `idx_storage_path` (`storage_path`), "
       "KEY `idx_remote_file_id` (`remote_file_id`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_purge_jobs",
       "CREATE TABLE IF NOT EXISTS `nb_purge_jobs` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`job_type` varchar(32) NOT NULL DEFAULT 'attach_days', "
       "`status` varchar(16) NOT NULL DEFAULT 'queued', "
       "`admin_id` int NOT NULL DEFAULT 0, "
       "`payload_json` text NULL, "
       "`total` int NOT NULL DEFAULT 0, "
       "`done` int NOT NULL DEFAULT 0, "
       "`success` int NOT NULL DEFAULT 0, "
       "`failed` int NOT NULL DEFAULT 0, "
       "`skipped` int NOT NULL DEFAULT 0, "
       "`left_in_trash` int NOT NULL DEFAULT -1, "
       "`last_error` varchar(512) NOT NULL DEFAULT '', "
       "`message` varchar(512) NOT NULL DEFAULT '', "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`updated_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "KEY `idx_purge_admin_status` (`admin_id`, `status`), "
       "KEY `idx_purge_status_id` (`status`, `id`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_attachment_refs",
       "CREATE TABLE IF NOT EXISTS `nb_attachment_refs` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`attach_id` int NOT NULL, "
       "`target_type` varchar(16) NOT NULL, "
       "`target_id` int NOT NULL, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_ref` (`attach_id`, `target_type`, `target_id`), "
       "KEY `idx_target` (`target_type`, `target_id`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_dist_tasks",
       "CREATE TABLE IF NOT EXISTS `nb_dist_tasks` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`user_id` int NOT NULL DEFAULT 0, "
       "`post_id` int NOT NULL DEFAULT 0, "
       "`mode` varchar(16) NOT NULL DEFAULT 'draft', "
       "`token_hash` char(64) NOT NULL DEFAULT '', "
       "`token_exp` int(10) NOT NULL DEFAULT 0, "
       "`content_hash` char(64) NOT NULL DEFAULT '', "
       "`placeholder_nonce` char(16) NOT NULL DEFAULT '', "
       "`platforms` varchar(512) NOT NULL DEFAULT '', "
       "`status` tinyint NOT NULL DEFAULT 0, "
       "`images_total` int NOT NULL DEFAULT 0, "
       "`client_ua` varchar(255) NOT NULL DEFAULT '', "
       "`ip` varchar(64) NOT NULL DEFAULT '', "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`finished_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "KEY `idx_user` (`user_id`, `created_at`), "
       "KEY `idx_post` (`post_id`), "
       "KEY `idx_status_exp` (`status`, `token_exp`), "
       "KEY `idx_token` (`token_hash`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_dist_results",
       "CREATE TABLE IF NOT EXISTS `nb_dist_results` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`task_id` int NOT NULL DEFAULT 0, "
       "`platform` varchar(32) NOT NULL DEFAULT '', "
       "`account_label` varchar(128) NOT NULL DEFAULT '', "
       "`status` varchar(16) NOT NULL DEFAULT 'failed', "
       "`remote_url` varchar(500) NOT NULL DEFAULT '', "
       "`error_code` varchar(48) NOT NULL DEFAULT '', "
       "`error_msg` varchar(255) NOT NULL DEFAULT '', "
       "`images_uploaded` int NOT NULL DEFAULT 0, "
       "`images_total` int NOT NULL DEFAULT 0, "
       "`duration_ms` int NOT NULL DEFAULT 0, "
       "`started_at` int(10) NOT NULL DEFAULT 0, "
       "`finished_at` int(10) NOT NULL DEFAULT 0, "
       "`raw_note` varchar(500) NOT NULL DEFAULT '', "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uniq_task_platform` (`task_id`, `platform`), "
       "KEY `idx_platform` (`platform`, `finished_at`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_dist_accounts",
       "CREATE TABLE IF NOT EXISTS `nb_dist_accounts` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`user_id` int NOT NULL DEFAULT 0, "
       "`platform` varchar(32) NOT NULL DEFAULT '', "
       "`account_label` varchar(128) NOT NULL DEFAULT '', "
       "`last_ok_at` int(10) NOT NULL DEFAULT 0, "
       "`last_probe_at` int(10) NOT NULL DEFAULT 0, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`updated_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uniq_user_platform` (`user_id`, `platform`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_ad_slots",
       "CREATE TABLE IF NOT EXISTS `nb_ad_slots` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`slot_key` varchar(64) NOT NULL, "
       "`name` varchar(64) NOT NULL, "
       "`page_hint` varchar(128) NOT NULL DEFAULT '', "
       "`size_hint` varchar(64) NOT NULL DEFAULT '', "
       "`status` tinyint NOT NULL DEFAULT 1, "
       "`is_system` tinyint NOT NULL DEFAULT 1, "
       "`sort_order` int NOT NULL DEFAULT 100, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`updated_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_slot_key` (`slot_key`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_ad_creatives",
       "CREATE TABLE IF NOT EXISTS `nb_ad_creatives` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`title` varchar(128) NOT NULL, "
       "`slot_key` varchar(64) NOT NULL, "
       "`media_type` varchar(16) NOT NULL, "
       "`image_url` varchar(512) NOT NULL DEFAULT '', "
       "`link_url` varchar(512) NOT NULL DEFAULT '', "
       "`html_body` mediumtext NULL, "
       "`text_body` varchar(255) NOT NULL DEFAULT '', "
       "`weight` int NOT NULL DEFAULT 100, "
       "`status` tinyint NOT NULL DEFAULT 1, "
       "`start_at` int(10) NOT NULL DEFAULT 0, "
       "`end_at` int(10) NOT NULL DEFAULT 0, "
       "`board_id` int NOT NULL DEFAULT 0, "
       "`impressions` int NOT NULL DEFAULT 0, "
       "`clicks` int NOT NULL DEFAULT 0, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`updated_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "KEY `idx_slot_status` (`slot_key`, `status`), "
       "KEY `idx_board` (`board_id`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
      {"nb_nav_items",
       "CREATE TABLE IF NOT EXISTS `nb_nav_items` ("
       "`id` int NOT NULL AUTO_INCREMENT, "
       "`nav_key` varchar(32) NULL DEFAULT NULL, "
       "`title` varchar(64) NOT NULL, "
       "`url` varchar(255) NOT NULL, "
       "`target` varchar(16) NOT NULL DEFAULT '_self', "
       "`icon` varchar(64) NOT NULL DEFAULT '', "
       "`sort_order` int NOT NULL DEFAULT 100, "
       "`status` tinyint NOT NULL DEFAULT 1, "
       "`is_system` tinyint NOT NULL DEFAULT 0, "
       "`created_at` int(10) NOT NULL DEFAULT 0, "
       "`updated_at` int(10) NOT NULL DEFAULT 0, "
       "PRIMARY KEY (`id`), "
       "UNIQUE KEY `uk_nav_key` (`nav_key`) "
       ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci"},
  };
  // The unique keys carry rules that inserts rely on. A second nb_favorites row for user 7 and
  // post 42 is refused, and under the case-insensitive table collation the groups "Staff" and
  // "staff" collide. `provider` and `subject` are utf8mb4_bin instead, so subjects "Ab1" and "ab1"
  // remain two identities. `nav_key` may be NULL because a unique key admits many NULLs, so any
  // number of items can go without one. An index serves look-ups from its leftmost column on:
  // `uk_mod` starts with `board_id`, hence the separate `idx_user`. The longest indexed columns
  // take 512 * 4 = 2048 bytes, under InnoDB's 3072 for DYNAMIC rows.
  return definitions;
}

}  // namespace

// Looks the name up in the list above and runs its statement. The name has to be the "nb_" form
// exactly as listed: "nb_groups" matches the second entry, whereas "NB_GROUPS" or a name under the
// site's own prefix matches nothing. An unknown name runs no SQL and gives no sign of it, and the
// result of the statement is dropped too, so a return from here does not prove that the table
// exists. A caller that depends on the table has to find that out by itself.
void createTable(Database& db, std::string_view table) {
  // Bound by reference, so the statements are not copied and the iterator found below points into
  // the static list itself.
  const auto& definitions = tableDefinitions();
  // A linear scan is enough for a list this short that is searched once per call. The comparison
  // is between a std::string and a string_view, so it goes by length and bytes, case included, and
  // needs no terminating zero in `table`. Should a name be listed twice, the first entry wins and
  // the second statement can never run.
  auto found = std::find_if(definitions.begin(), definitions.end(),
                            [&](const auto& entry) { return entry.first == table; });
  // The end iterator refers to no entry, so the test has to come before `found->second` is read.
  // The statement goes out in its "nb_" form, since the prefix is applied by the database layer
  // and not here. CREATE TABLE commits an open transaction implicitly in MySQL, so a caller must
  // not count on rolling back work done before this call on the same connection.
  if (found != definitions.end()) db.ExecSQL(found->second);
}

// Takes the names from the definitions instead of keeping a second list, so a loop that passes
// each name to createTable finds a statement for every one of them. The order is that of the
// entries, from nb_board_mods to nb_nav_items. None of the statements declares a foreign key, so
// the database itself does not demand this order; nb_attachments merely happens to come before
// nb_attachment_refs, which points at it by `attach_id`.
const std::vector<std::string>& upgradeTableNames() {
  // The lambda is called on the spot, which lets the list be filled by a loop and still be const
  // afterwards. As a function-local static it is built once, on the first call, and the language
  // makes callers on other threads wait until it is complete.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    // Calling tableDefinitions() here builds the definitions first if nothing has used them yet,
    // so it does not matter which of the two functions runs first. The names are copied, so this
    // list owns its strings.
    for (const auto& entry : tableDefinitions()) list.push_back(entry.first);
    return list;
  }();
  // The reference stays good until the program's static objects are destroyed, so callers may keep
  // it without copying.
  return names;
}

}  // namespace nb::schema_detail
