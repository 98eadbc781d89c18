/*
 * Builds the URLs that pages use for static files and avatars, and holds the program version.
 * AssetURL answers from a per-thread map and calls lookedUpAssetURL, which asks the file system,
 * when an entry is missing or a second old. The version sits behind a mutex because several
 * threads may read it as the fallback suffix.
 */
#include "core/web/assets.h"

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "core/web/clock.h"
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

namespace {

std::string lookedUpAssetURL(const std::string& site_path) {
  const std::string file = site_path.starts_with('/') ? site_path.substr(1) : site_path;
  struct stat info {};
  // A directory has a modification time too, but gets the version like a missing file.
  if (file.empty() || stat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return site_path + "?v=" + AppVersion();
  }
  return site_path + "?v=" + std::to_string(static_cast<long long>(info.st_mtime));
}

// Every page names its scripts and styles: each thread looks a file up again once a second
// rather than on every page.
constexpr std::chrono::seconds kAssetLookupLifetime{1};

struct LookedUp {
  std::string url;
  std::chrono::steady_clock::time_point at;
};

}  // namespace

std::string AssetURL(std::string_view path) {
  const std::string site_path = trimSpace(path);
  if (site_path.empty()) return "";
  thread_local std::unordered_map<std::string, LookedUp> looked_up;
  const auto now = steadyNow();
  auto found = looked_up.find(site_path);
  // An entry made at 10.0 s still serves at 10.9 s and is looked up again at 11.0 s, so threads
  // can briefly give different URLs for a file that has just changed.
  if (found != looked_up.end() && now - found->second.at < kAssetLookupLifetime) {
    return found->second.url;
  }
  if (looked_up.size() > 256) looked_up.clear();  // paths come from templates, not from requests
  std::string url = lookedUpAssetURL(site_path);
  looked_up[site_path] = LookedUp{url, now};
  return url;
}

std::string UserAvatarURL(std::string_view stored) {
  const std::string value = trimSpace(stored);
  // Two dots are refused anywhere in the value, so a name such as "/static/a..b.png" gets the
  // default as well.
  const bool usable = !value.empty() && toLowerUnicode(value) != "default" &&
                      value.find("..") == std::string::npos &&
                      (value.starts_with("/static/") || value.starts_with("/attach/"));
  return usable ? value : std::string(kDefaultAvatarURL);
}

}  // namespace nb
