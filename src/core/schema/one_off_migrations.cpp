// Data migrations that run once (guarded by a marker row) or only on rows still holding an
// old factory value.
#include <array>
#include <cctype>

#include "core/db/settings.h"
#include "core/schema/upgrade_steps.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb::schema_detail {
namespace {

// Anything other than exactly "1", including a missing row, means the step has not been done.
bool markerDone(Database& db, const std::string& marker) {
  return readSettingRow(db, marker).value_or("") == "1";
}

// The comparison is exact, so a value the site chose itself is kept, and a setting with no stored
// row does not get one.
void raiseIfStill(Database& db, const std::string& key, const std::string& old_value,
                  const std::string& new_value) {
  if (readSettingRow(db, key) == old_value) writeSettingRow(db, key, new_value);
}

struct ColourLift {
  const char* key;
  const char* old_value;
  const char* new_value;
};

// Old values must be lower-case with six digits, because they are compared with the output of
// normalizeHexColor. The closing log line reads the entries by index.
constexpr std::array<ColourLift, 3> kNightTealLifts = {{
    {"ui_color_ink", "#e8eef2", "#f2f2f2"},
    {"ui_color_accent", "#2dd4bf", "#00c9b8"},
    {"ui_color_bg", "#12181e", "#16161a"},
}};

// A failed name look-up or a failed query gives false, just like a table that does not exist.
bool tableExists(Database& db, std::string_view table) {
  Result<std::string> name = tableUnderPrefix(db, table);
  if (!name) return false;
  Result<Value> count = db.GetOnePrepared(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
      "AND TABLE_NAME = ?",
      {*name});
  return count && AsInt64(*count) > 0;
}

// The cast is needed because std::isxdigit is undefined for negative values, which bytes above 127
// can be where char is signed.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void resetStickyCapsOnce(Database& db) {
  if (markerDone(db, "sticky_cap_unlimited_v1")) return;
  writeSettingRow(db, "sticky_max", "0");
  writeSettingRow(db, "sticky_global_max", "0");
  // Written last, so a run cut short is repeated. Once it is there, caps set later are not put
  // back to 0.
  writeSettingRow(db, "sticky_cap_unlimited_v1", "1");
}

void backfillTrashedByOnce(Database& db) {
  constexpr const char* kMarker = "posts_trashed_by_backfill";
  if (markerDone(db, kMarker)) return;
  // The first matching branch of the CASE wins: a post with both a report of status 1 and a
  // 'post_hide' log entry gets 'report'.
  std::string origin =
      "CASE WHEN EXISTS (SELECT 1 FROM nb_reports r WHERE r.target_type = 'post' "
      "AND r.target_id = p.id AND r.status = 1) THEN 'report' ";
  // Sites from before the moderation log have no log to ask.
  if (tableExists(db, "nb_mod_logs")) {
    origin +=
        "WHEN EXISTS (SELECT 1 FROM nb_mod_logs l WHERE l.target_type = 'post' "
        "AND l.target_id = p.id AND l.action = 'feed_batch_delete') THEN 'moderator' "
        "WHEN EXISTS (SELECT 1 FROM nb_mod_logs l WHERE l.target_type = 'post' "
        "AND l.target_id = p.id AND l.action = 'post_hide') THEN 'console' ";
  }
  origin += "ELSE 'author' END";
  // Only rows with an empty trashed_by are touched, so an origin already stored survives a
  // repeated run.
  Error err = db.ExecSQL("UPDATE nb_posts p SET p.trashed_by = " + origin +
                         " WHERE p.status = 0 AND p.trashed_by = ''");
  if (err) {
    logf("schema backfill nb_posts.trashed_by: {}", err.message());
    return;  // tried again at the next start
  }
  writeSettingRow(db, kMarker, "1");
}

void addPostTagSortKeys(Database& db) {
  // Returns without setting the marker, so a table that appears later still gets its columns and
  // backfill.
  if (!tableExists(db, "nb_post_tags")) return;
  addCol(db, "nb_post_tags", "status", "tinyint NOT NULL DEFAULT 0");
  addCol(db, "nb_post_tags", "score", "int NOT NULL DEFAULT 0");
  addCol(db, "nb_post_tags", "hot_score", "double NOT NULL DEFAULT 0");
  addCol(db, "nb_post_tags", "created_at", "int(10) NOT NULL DEFAULT 0");
  // The indexes and the UPDATE below use the columns added above, so those calls must come first.
  // They run on every call, as the marker guards only the copying of values.
  addPlainIndex(db, "nb_post_tags", "idx_tag_hot", {"tag_id", "status", "hot_score"});
  addPlainIndex(db, "nb_post_tags", "idx_tag_score", {"tag_id", "status", "score"});
  addPlainIndex(db, "nb_post_tags", "idx_tag_created", {"tag_id", "status", "created_at"});

  constexpr const char* kMarker = "post_tag_keys_backfill";
  if (markerDone(db, kMarker)) return;
  Error err = db.ExecSQL(
      "UPDATE nb_post_tags pt JOIN nb_posts p ON p.id = pt.post_id SET pt.status = p.status, "
      "pt.score = p.score, pt.hot_score = p.hot_score, pt.created_at = p.created_at");
  if (err) {
    logf("schema backfill nb_post_tags sort keys: {}", err.message());
    return;  // tried again at the next start
  }
  writeSettingRow(db, kMarker, "1");
}

// Each limit is raised separately: a stored "30" becomes "120", while "45" stays. Without the
// marker, a site that later chose "30" on purpose would be raised again.
void migrateAttachRateDefaultsV2(Database& db) {
  if (markerDone(db, "attach_rate_defaults_v2")) return;
  raiseIfStill(db, "attach_rate_user_per_hour", "30", "120");
  raiseIfStill(db, "attach_rate_ip_per_hour", "60", "240");
  writeSettingRow(db, "attach_rate_defaults_v2", "1");
}

// Gives "#rrggbb" in lower case, or "" when the text is not a hex colour: " #ABC " becomes
// "#aabbcc". The length test comes first, so the characters read below exist.
std::string normalizeHexColor(std::string_view text) {
  const std::string colour = toLower(trim(text));
  if (colour.size() != 4 && colour.size() != 7) return "";
  if (colour[0] != '#') return "";
  for (size_t i = 1; i < colour.size(); ++i) {
    if (!isHexDigit(colour[i])) return "";
  }
  if (colour.size() == 7) return colour;
  return std::string{'#', colour[1], colour[1], colour[2], colour[2], colour[3], colour[3]};
}

// Needs no marker, since a lifted colour no longer equals its old value. Colours are judged one by
// one, so a customised one stays while the others change.
void migrateThemeNightTealFactoryColors() {
  if (trim(GetSettingRaw("ui_theme")) != "night_teal") return;
  bool stored_any = false;
  for (const ColourLift& lift : kNightTealLifts) {
    if (normalizeHexColor(GetSettingRaw(lift.key)) != lift.old_value) continue;
    if (Error err = UpsertSetting(lift.key, lift.new_value)) {
      logf("migrate theme D {}: {}", lift.key, err.message());
      // One failed write does not hold back the other colours. The failed one keeps its old value
      // and so matches again on the next call.
      continue;
    }
    stored_any = true;
  }
  if (!stored_any) return;
  InvalidateSettingsCache();
  logf("migrate: 方案 D 出厂色已升为炭黑层 {} / {} / {}", kNightTealLifts[0].new_value,
       kNightTealLifts[1].new_value, kNightTealLifts[2].new_value);
}

}  // namespace nb::schema_detail
