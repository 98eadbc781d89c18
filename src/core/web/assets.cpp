#include "core/web/assets.h"

#include <sys/stat.h>

#include <mutex>

#include "core/web/text.h"

namespace nb {
namespace {

std::mutex g_version_mu;
std::string g_app_version;

}  // namespace

void SetAppVersion(std::string_view version) {
  std::lock_guard<std::mutex> lock(g_version_mu);
  g_app_version = std::string(version);
}

std::string AppVersion() {
  std::lock_guard<std::mutex> lock(g_version_mu);
  return g_app_version;
}

std::string AssetURL(std::string_view path) {
  const std::string site_path = trimSpace(path);
  if (site_path.empty()) return "";
  const std::string file = site_path.starts_with('/') ? site_path.substr(1) : site_path;
  struct stat info {};
  if (file.empty() || stat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return site_path + "?v=" + AppVersion();
  }
  return site_path + "?v=" + std::to_string(static_cast<long long>(info.st_mtime));
}

std::string UserAvatarURL(std::string_view stored) {
  const std::string value = trimSpace(stored);
  const bool usable = !value.empty() && toLowerUnicode(value) != "default" &&
                      value.find("..") == std::string::npos &&
                      (value.starts_with("/static/") || value.starts_with("/attach/"));
  return usable ? value : std::string(kDefaultAvatarURL);
}

}  // namespace nb
