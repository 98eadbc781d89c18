// The per-post and per-comment image limits.
#include <fmt/format.h>

#include <charconv>
#include <string>

#include "attach/refs/attach_refs.h"
#include "core/db/settings.h"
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

}  // namespace nb
