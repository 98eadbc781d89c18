// The per-post and per-comment image limits, and the one-off fill of every post's image count.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "attach/refs/attach_refs.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/web/input.h"
#include "platform/base/background_task.h"
#include "platform/base/log.h"
#include "core/web/text.h"

namespace nb {
namespace {

// A setting read as a signed decimal integer; blank or unreadable text gives the default.
int settingInt(const std::string& key, int default_value) {
  std::string text = trim(GetSetting(key, ""));
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over
  // first.
  if (first != last && *first == '+') ++first;
  int value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // The whole text must be a number: "12px" stops before the end and gives the default, as does a
  // value too large for int.
  if (text.empty() || ec != std::errc() || end != last) return default_value;
  return value;
}

constexpr const char* kFillDoneKey = "post_image_count_bf_v1";
constexpr const char* kFillAfterKey = "post_image_count_bf_after";
constexpr int64_t kFillRetrySec = 30;

// A failed read looks the same as a null value. For the fill this costs only repeated work: it
// starts again from the first post and rewrites only counts that differ.
std::optional<std::string> readFillRow(Database& db, const char* key) {
  auto value = db.GetOnePrepared("SELECT v FROM nb_settings WHERE k = ?", {key});
  if (!value || value->is_null()) return std::nullopt;
  return AsString(*value);
}

// Written past the settings cache: nothing but this fill reads these rows.
bool writeFillRow(Database& db, const char* key, const std::string& value) {
  Error err = db.ExecSQL(
      "INSERT INTO nb_settings (k, v) VALUES (?, ?) ON DUPLICATE KEY UPDATE v = VALUES(v)",
      {key, value});
  if (err) logf("[attach] image count fill, {}: {}", key, err.message());
  return !err;
}

}  // namespace

// A limit of zero or less means no limit, which is the default for posts, while comments default
// to 5. A body with exactly the limit passes.
Error ValidateImageCount(std::string_view body, std::string_view kind) {
  const bool comment = kind == "comment";
  const int limit =
      comment ? settingInt("attach_max_per_comment", 5) : settingInt("attach_max_per_post", 0);
  if (limit <= 0 || CountMarkdownImages(body) <= limit) return {};
  if (comment) return Error(fmt::format("评论最多插入 {} 张图片", limit));
  return Error(fmt::format("帖子最多插入 {} 张图片", limit));
}

bool FillPostImageCounts(Database& db, const std::function<bool()>& keep_going,
                         int posts_per_batch) {
  if (readFillRow(db, kFillDoneKey) == "1") return true;
  int64_t after = 0;
  if (auto text = readFillRow(db, kFillAfterKey)) after = parseID(*text).value_or(0);
  while (true) {
    if (keep_going && !keep_going()) return false;
    // Pages by the last id done instead of an offset, so each batch continues where the previous
    // one ended. The batch size is raised to at least 1, because LIMIT 0 would return no rows,
    // which the loop takes for the end, and the done marker would be set too early.
    auto posts = db.GetAllPrepared(
        "SELECT id, body, image_count FROM nb_posts WHERE id > ? ORDER BY id LIMIT ?",
        {after, std::max(posts_per_batch, 1)});
    if (!posts) {
      logf("[attach] image count fill after post {}: {}", after, posts.error().message());
      return false;
    }
    if (posts->empty()) break;
    for (const Row& post : *posts) {
      const int64_t id = AsInt64(Col(post, "id"));
      const int64_t images = CountMarkdownImages(AsString(Col(post, "body")));
      // Makes repeating a batch cheap: after a stop midway, posts already corrected compare equal
      // and are passed over.
      if (images == AsInt64(Col(post, "image_count"))) continue;
      if (auto updated = db.UpdatePrepared("UPDATE nb_posts SET image_count = ? WHERE id = ?",
                                           {images, id});
          !updated) {
        logf("[attach] image count fill, post {}: {}", id, updated.error().message());
        return false;
      }
    }
    // Progress is saved only once the whole batch is through. Saving it earlier would let a fault
    // skip the rest of the batch on the next run.
    after = AsInt64(Col(posts->back(), "id"));
    if (!writeFillRow(db, kFillAfterKey, std::to_string(after))) return false;
  }
  if (!writeFillRow(db, kFillDoneKey, "1")) return false;
  logf("[attach] image counts filled up to post {}", after);
  // The progress rows were written by direct SQL, so the settings cache is dropped once the fill
  // is complete.
  InvalidateSettingsCache();
  return true;
}

std::unique_ptr<BackgroundTask> StartPostImageCountFill() {
  // The fill returns false for a fault and for a requested stop alike; the sleep that follows
  // decides, ending the task when it answers false and otherwise allowing another try. A database
  // that is not ready yet takes the same path.
  return std::make_unique<BackgroundTask>([](const TaskSleep& sleep) {
    while (true) {
      std::shared_ptr<Database> db = DB();
      if (db && FillPostImageCounts(*db, [&sleep] { return sleep(0); })) return;
      if (!sleep(kFillRetrySec)) return;
    }
  });
}

Result<ActiveUser> resolveActiveUserID(std::string_view who) {
  std::string text = trim(who);
  if (text.empty()) return Error("请指定目标用户");
  auto db = DB();
  if (!db) return Error("database not ready");
  // Text made only of digits is tried as an id first. If parseID accepts it, the id lookup alone
  // decides, so a member whose name is such a number is not found by name here.
  bool numeric = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  std::optional<int64_t> id;
  if (numeric) {
    // Leading zeros are cut before parsing: "007" becomes "7". For "000" no other digit is found,
    // min() turns npos into the length, and the empty rest is replaced by "0".
    std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    id = parseID(digits.empty() ? "0" : digits);
  }
  auto row = id ? db->GetRowPrepared("SELECT id, username, status FROM nb_users WHERE id = ?", {*id})
                : db->GetRowPrepared(
                      "SELECT id, username, status FROM nb_users WHERE username = ?", {text});
  // A failed query and an unknown member give the same answer.
  if (!row || !row->has_value()) return Error("用户不存在");
  if (AsInt64(Col(**row, "status")) != 1) return Error("用户已停用，无法恢复到该账号");
  return ActiveUser{AsInt64(Col(**row, "id")), AsString(Col(**row, "username"))};
}

}  // namespace nb
