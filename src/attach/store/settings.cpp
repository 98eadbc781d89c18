// The attachment settings, read through the hook start-up points at the settings cache.
#include <charconv>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "attach/store/driver.h"
#include "core/config/config.h"
#include "core/web/text.h"

namespace nb::attachdrv {
namespace {

std::shared_mutex hook_mu;
SettingHook& hook() {
  static SettingHook instance;
  return instance;
}

// Accepts a whole number and nothing else: "+5" gives 5, while "", "5x" and a value outside the
// range of T give nothing. The plus sign is skipped by hand because from_chars does not accept
// one.
template <typename T>
std::optional<T> parseSigned(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  T value{};
  auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
  return value;
}

// Gives one spelling per path: "./filestore/" becomes "filestore". The size check keeps the root
// "/" from being stripped to nothing, and an empty path becomes ".".
std::string cleanPath(const std::string& path) {
  std::string cleaned = std::filesystem::path(path).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace

void SetSettingGetter(SettingHook h) {
  std::unique_lock lock(hook_mu);
  hook() = std::move(h);
}

std::string Setting(const std::string& key, const std::string& default_value) {
  SettingHook h;
  {
    std::shared_lock lock(hook_mu);
    // The hook is copied under the lock and called after its release, so a slow hook does not hold
    // up SetSettingGetter, and a hook may itself read settings.
    h = hook();
  }
  return h ? h(key, default_value) : default_value;
}

int SettingInt(const std::string& key, int default_value) {
  // The setting is read with an empty default, which does not parse, so a missing, blank,
  // malformed or out-of-range value all end at default_value.
  return parseSigned<int>(trim(Setting(key, ""))).value_or(default_value);
}

int64_t SettingInt64(const std::string& key, int64_t default_value) {
  return parseSigned<int64_t>(trim(Setting(key, ""))).value_or(default_value);
}

bool AttachEnabled() { return Setting("attach_enabled", "1") == "1"; }
std::string ImageExtCSV() { return Setting("attach_image_exts", "jpg,jpeg,png,gif,webp"); }
std::string FileExtCSV() {
  return Setting("attach_file_exts", "pdf,txt,md,zip,doc,docx,xls,xlsx,ppt,pptx,csv");
}
std::string MediaExtCSV() { return Setting("attach_media_exts", "mp3,m4a,ogg,wav,webm,mp4,mov"); }

// Zero or less means no usable limit was given and yields 8388608, not the ceiling; larger values
// stop at 33554432.
int64_t CapMaxBytes(int64_t n) {
  if (n <= 0) return 8388608;
  return n > 33554432 ? 33554432 : n;
}
// Same scheme as CapMaxBytes with higher bounds: the fallback is 33554432 and the ceiling
// 67108864.
int64_t CapMediaMaxBytes(int64_t n) {
  if (n <= 0) return 33554432;
  return n > 67108864 ? 67108864 : n;
}
int64_t MediaMaxBytes() { return CapMediaMaxBytes(SettingInt64("local_media_max_bytes", 33554432)); }

// A negative count is read as 0, not as the default.
int MaxPerPost() { return std::max(0, SettingInt("attach_max_per_post", 0)); }
int MaxPerComment() { return std::max(0, SettingInt("attach_max_per_comment", 5)); }
int RateUserPerHour() {
  int n = SettingInt("attach_rate_user_per_hour", 120);
  // Zero is kept as configured; only a negative number returns to the default.
  return n < 0 ? 120 : n;
}
int RateIPPerHour() {
  int n = SettingInt("attach_rate_ip_per_hour", 240);
  return n < 0 ? 240 : n;
}
int64_t OrphanGraceHours() {
  int64_t n = SettingInt64("attach_orphan_grace_hours", 48);
  // Unlike the hourly rates, zero is replaced too, so the grace period is at least one hour.
  return n <= 0 ? 48 : n;
}

std::string SavePath() {
  ConfigPtr cfg = config::Get();
  std::string path = cfg ? trim(cfg->Upload.SavePath) : "";
  // Without a configuration or with a blank path the result is "filestore", relative to the
  // working directory.
  return cleanPath(path.empty() ? "./filestore" : path);
}

std::string LocalRoot() { return cleanPath(SavePath() + "/attachments"); }

}  // namespace nb::attachdrv
