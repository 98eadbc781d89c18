#pragma once
// The steps of the start-up upgrade, shared between the files of this folder and its tests.
// Table names are always written in their "nb_" form; the database layer applies the prefix.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.h"

namespace nb::schema_detail {

// ---- column and key changes (column_changes.cpp) ----

// The table's real name under the database's prefix, for information_schema look-ups.
// Refuses a prefix or name that is not a plain identifier.
Result<std::string> tableUnderPrefix(const Database& db, std::string_view table);
// True when the column was added by this call.
bool addCol(Database& db, std::string_view table, std::string_view column,
            std::string_view definition);
void addUniqueIndex(Database& db, std::string_view table, std::string_view index,
                    std::string_view column);
// A unique key over several columns, added when the table has no index of that name.
void addUniqueKey(Database& db, std::string_view table, std::string_view index,
                  const std::vector<std::string>& columns);
void dropCol(Database& db, std::string_view table, std::string_view column);
// A plain index, added when the table has no index of that name; silent either way.
void addPlainIndex(Database& db, std::string_view table, std::string_view index,
                   const std::vector<std::string>& columns);

// Rewrites the column with `definition` when its collation is not `collation` (a missing
// column is left alone).
void ensureColumnCollation(Database& db, std::string_view table, std::string_view column,
                           std::string_view collation, std::string_view definition);

// ---- tables (table_definitions.cpp) ----

// CREATE TABLE IF NOT EXISTS for one of the tables the upgrade owns; errors are ignored.
void createTable(Database& db, std::string_view table);
// The names createTable knows, in creation order.
const std::vector<std::string>& upgradeTableNames();

// ---- settings seeds (default_settings.cpp) ----

struct SettingSeed {
  const char* key;
  const char* value;
};

// INSERT IGNORE of each pair, in order: a stored key keeps its value, even an empty one.
void seedSettings(Database& db, const std::vector<SettingSeed>& seeds);
const std::vector<SettingSeed>& attachSettingSeeds();
const std::vector<SettingSeed>& distSettingSeeds();
const std::vector<SettingSeed>& adSettingSeeds();
// page_desc_popular, page_desc_discover, page_desc_category, keywords, description.
std::vector<SettingSeed> productSettingSeeds(bool vardle);
// The stored value of a key, or nullopt when the row is missing or the read fails.
std::optional<std::string> readSettingRow(Database& db, const std::string& key);
// Inserts or overwrites one row of nb_settings (markers of one-off steps).
void writeSettingRow(Database& db, const std::string& key, const std::string& value);

// ---- brand seed (brand_seed.cpp) ----

void applyBrandDefaultSeed(Database& db, bool vardle);

// ---- one-off data migrations (one_off_migrations.cpp) ----

void resetStickyCapsOnce(Database& db);
void migrateAttachRateDefaultsV2(Database& db);
void migrateThemeNightTealFactoryColors();
// Gives posts trashed before nb_posts.trashed_by existed their most likely origin: a removal
// report, a moderator's batch, the console's hiding, else their author.
void backfillTrashedByOnce(Database& db);
// Gives nb_post_tags copies of each post's status and sort keys, their indexes and, once, their
// values; sites from before post tags have nothing to change.
void addPostTagSortKeys(Database& db);
// Lower-case six-digit "#rrggbb", or "" when the text is not a CSS hex colour.
std::string normalizeHexColor(std::string_view text);

// ---- members (profile_slugs.cpp, admin_backfill.cpp) ----

// n random bytes, or an error; replaceable in tests.
using RandomBytesFn = std::function<Result<std::string>(size_t)>;
std::string migrateAllocProfileSlug(Database& db, int64_t user_id, const RandomBytesFn& random);
std::string migrateAllocProfileSlug(Database& db, int64_t user_id);
void ensureProfileSlugBackfill(Database& db);
void backfillAdminCommunityUsers(Database& db);

// ---- groups (groups.cpp) ----

void seedGroups(Database& db);
void ensureAdminGroupIsGID1(Database& db);
void swapUserGroupIDs(Database& db, int64_t gid_a, int64_t gid_b);
void ensureRecommendedGroups(Database& db);
// INSERT IGNORE of the `attach.upload` rows of gids 1 to 4.
void seedAttachUploadPermissions(Database& db);
// INSERT IGNORE of the `dist.sync` and `dist.export` rows of gids 1, 2, 3 and 5.
void seedDistPermissions(Database& db);

// ---- the whole sequence (schema_upgrade.cpp) ----

void runSchemaUpgrade(Database& db, bool vardle);

}  // namespace nb::schema_detail
