// The per-post and per-comment image limits.
#include <fmt/format.h>

#include <charconv>
#include <string>

#include "attach/refs/attach_refs.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/web/input.h"
#include "platform/base/log.h"
#include "core/web/text.h"

namespace nb {
namespace {

// A setting read as a signed decimal integer; blank or unreadable text gives the default.
int settingInt(const std::string& key, int default_value) {
  std::string text = trim(GetSetting(key, ""));
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || end != last) return default_value;
  return value;
}

}  // namespace

Error ValidateImageCount(std::string_view body, std::string_view kind) {
  const bool comment = kind == "comment";
  const int limit =
      comment ? settingInt("attach_max_per_comment", 5) : settingInt("attach_max_per_post", 0);
  if (limit <= 0 || CountMarkdownImages(body) <= limit) return {};
  if (comment) return Error(fmt::format("评论最多插入 {} 张图片", limit));
  return Error(fmt::format("帖子最多插入 {} 张图片", limit));
}

void ensurePostImageCountBackfill() {
  auto db = DB();
  if (!db) return;
  auto marker =
      db->GetOnePrepared("SELECT v FROM nb_settings WHERE k = 'post_image_count_bf_v1'");
  if (marker && AsString(*marker) == "1") return;
  auto posts = db->GetAllPrepared("SELECT id, body FROM nb_posts");
  if (!posts) {
    logf("[attach] image count backfill: {}", posts.error().message());
    return;  // tried again at the next start
  }
  for (const Row& post : *posts) {
    const int64_t id = AsInt64(Col(post, "id"));
    if (id <= 0) continue;
    (void)db->UpdatePrepared("UPDATE nb_posts SET image_count = ? WHERE id = ?",
                             {CountMarkdownImages(AsString(Col(post, "body"))), id});
  }
  (void)db->ExecSQL(
      "INSERT INTO nb_settings (k, v) VALUES ('post_image_count_bf_v1', '1') "
      "ON DUPLICATE KEY UPDATE v = '1'");
  InvalidateSettingsCache();
}

Result<ActiveUser> resolveActiveUserID(std::string_view who) {
  std::string text = trim(who);
  if (text.empty()) return Error("请指定目标用户");
  auto db = DB();
  if (!db) return Error("database not ready");
  bool numeric = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  std::optional<int64_t> id;
  if (numeric) {
    std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    id = parseID(digits.empty() ? "0" : digits);
  }
  auto row = id ? db->GetRowPrepared("SELECT id, username, status FROM nb_users WHERE id = ?", {*id})
                : db->GetRowPrepared(
                      "SELECT id, username, status FROM nb_users WHERE username = ?", {text});
  if (!row || !row->has_value()) return Error("用户不存在");
  if (AsInt64(Col(**row, "status")) != 1) return Error("用户已停用，无法恢复到该账号");
  return ActiveUser{AsInt64(Col(**row, "id")), AsString(Col(**row, "username"))};
}

}  // namespace nb
