// Default settings that the upgrade seeds into nb_settings without overwriting stored values,
// and the plain row access of the one-off steps, which bypasses the settings cache.
#include "core/schema/upgrade_steps.h"

namespace nb::schema_detail {

// The image host's public API address, used until the operator sets another.
constexpr const char* kQuarnelPublicAPIBase = "https://api.quarnel.com";

// INSERT IGNORE depends on k being a unique key: a key that is already stored is skipped whatever
// its value, and if a list names a key twice the first value wins.
void seedSettings(Database& db, const std::vector<SettingSeed>& seeds) {
  for (const SettingSeed& seed : seeds) {
    db.ExecSQL("INSERT IGNORE INTO nb_settings (k, v) VALUES (?, ?)", {seed.key, seed.value});
  }
}

// Values are text because the settings table stores text, so numbers and switches are quoted too.
// The limits are whole mebibytes written out in bytes: 8388608 is 8 × 1024 × 1024 and 33554432 is
// 32 × 1024 × 1024. The list is built at the first call and the reference stays valid.
const std::vector<SettingSeed>& attachSettingSeeds() {
  static const std::vector<SettingSeed> seeds = {
      {"attach_enabled", "1"},
      {"attach_driver", "local"},
      {"attach_image_exts", "jpg,jpeg,png,gif,webp"},
      {"attach_file_exts", "pdf,txt,md,zip,doc,docx,xls,xlsx,ppt,pptx,csv"},
      {"attach_media_exts", "mp3,m4a,ogg,wav,webm,mp4,mov"},
      {"local_attach_max_bytes", "8388608"},
      {"local_media_max_bytes", "33554432"},
      {"graflo_api_base", ""},
      {"graflo_api_key", ""},
      {"graflo_folder_id", "0"},
      {"graflo_max_file_bytes", "33554432"},
      {"quarnel_api_base", kQuarnelPublicAPIBase},
      {"quarnel_api_token", ""},
      {"quarnel_bucket", ""},
      {"quarnel_verified", "0"},
      {"quarnel_max_file_bytes", "33554432"},
      {"r2_account_id", ""},
      {"r2_access_key_id", ""},
      {"r2_secret_access_key", ""},
      {"r2_bucket", ""},
      {"r2_endpoint", ""},
      {"r2_public_url", ""},
      {"r2_sign_image", "1"},
      {"r2_sign_media", "1"},
      {"r2_sign_file", "1"},
      {"r2_region", "auto"},
      {"r2_max_file_bytes", "33554432"},
      {"attach_orphan_grace_hours", "48"},
      {"attach_max_per_post", "0"},
      {"attach_max_per_comment", "5"},
      {"attach_rate_user_per_hour", "120"},
      {"attach_rate_ip_per_hour", "240"},
  };
  return seeds;
}

// The braces in dist_origin_template are stored as they stand; seeding does not fill them in.
// dist_token_ttl_sec is in seconds, so 900 is a quarter of an hour, and dist_image_max_bytes is 10
// × 1024 × 1024.
const std::vector<SettingSeed>& distSettingSeeds() {
  static const std::vector<SettingSeed> seeds = {
      {"dist_enabled", "1"},
      {"dist_platforms_on", "juejin,cnblogs,csdn,51cto,segmentfault,oschina"},
      {"dist_high_risk_ack", "0"},
      {"dist_intl_notice_ack", "0"},
      {"dist_default_mode", "draft"},
      {"dist_month_quota", "100"},
      {"dist_min_interval_sec", "30"},
      {"dist_image_max_bytes", "10485760"},
      {"dist_allow_publish", "1"},
      {"dist_export_enabled", "1"},
      {"dist_retention_days", "180"},
      {"dist_append_origin", "0"},
      {"dist_origin_template", "本文首发于 {site_name}：{post_url}"},
      {"dist_token_ttl_sec", "900"},
  };
  return seeds;
}

// Changing a value here affects only sites that have no row for the key yet, as with the other
// seed lists.
const std::vector<SettingSeed>& adSettingSeeds() {
  static const std::vector<SettingSeed> seeds = {
      {"ads_enabled", "1"},
      {"ads_list_inline_after", "5"},
      {"ads_hide_for_logged_in", "0"},
      {"ads_admin_placeholders", "0"},
  };
  return seeds;
}

// Returned by value because the list depends on the flag, unlike the static lists above. The texts
// repeat those in brand_seed.cpp: applyBrandDefaultSeed replaces the Chinese ones and
// SeededSettingKey recognises "keywords" and "description" in both languages, so change both
// places together.
std::vector<SettingSeed> productSettingSeeds(bool vardle) {
  if (vardle) {
    return {
        {"page_desc_popular", "全站公开热门，不受个人订阅影响。"},
        {"page_desc_discover", "按站点分类浏览，订阅后推荐流会合成你的信息流。"},
        {"page_desc_category", "按分类浏览板块与话题；也可从「发现」查看全部板块。"},
        {"keywords", "社区,兴趣,帖子,讨论"},
        {"description", "内容驱动的兴趣信息流社区"},
    };
  }
  return {
      {"page_desc_popular",
       "The site's most popular public posts\u2014not shaped by your subscriptions."},
      {"page_desc_discover", "Explore boards by category and subscribe to shape your home feed."},
      {"page_desc_category",
       "Browse boards and topics by category, or open Discover for everything."},
      {"keywords", "community,interest,posts,discussion"},
      {"description", "A content-driven interest feed community"},
  };
}

// nullopt stands for a missing row and for a failed query alike. A row with an empty value gives
// an empty string, so callers can tell "stored as empty" from "not stored".
std::optional<std::string> readSettingRow(Database& db, const std::string& key) {
  Result<std::optional<Row>> row =
      db.GetRowPrepared("SELECT v FROM nb_settings WHERE k = ?", {key});
  if (!row || !row->has_value()) return std::nullopt;
  return AsString(Col(**row, "v"));
}

// Overwrites an existing value, unlike seedSettings. The value is bound twice, once for the insert
// and once for the update of a row that already has the key.
void writeSettingRow(Database& db, const std::string& key, const std::string& value) {
  db.ExecSQL("INSERT INTO nb_settings (k, v) VALUES (?, ?) ON DUPLICATE KEY UPDATE v = ?",
             {key, value, value});
}

}  // namespace nb::schema_detail
