/*
 * Finds, loads and caches the install wizard's text bundles. Language codes from callers go
 * through InstallLangFolder and an existence test before use, so the query, the cookie and the
 * default locale follow the same rule. LoadInstallBundle reads a file on first use and serves
 * later calls from a map behind a shared mutex; InstallTr looks up single texts on top of it.
 */
#include "install/bundles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "core/i18n/i18n.h"
#include "core/web/product.h"
#include "core/web/text.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Relative to the working folder, so changing that folder changes which bundles are found while
// cached ones stay.
constexpr const char* kLanguageRoot = "./language";
constexpr const char* kBundleFile = "install.json";
constexpr const char* kLangCookie = "nb_install_lang";
constexpr int64_t kLangCookieSeconds = 31536000;

std::shared_mutex cache_mutex;
// Keyed by the mapped folder name, so "en-US" and "en" share one entry.
std::map<std::string, InstallBundle> bundle_cache;

std::string bundlePath(const std::string& folder) {
  return std::string(kLanguageRoot) + "/" + folder + "/" + kBundleFile;
}

// The empty result is the signal for callers to try their next source.
std::string existingFolder(std::string_view code) {
  std::string folder = InstallLangFolder(code);
  return installLangPackExists(folder) ? folder : "";
}

}  // namespace

std::string InstallLangFolder(std::string_view code) {
  std::string c = toLower(trimSpace(code));
  if (c == "zh" || c == "zh_cn" || c == "zh-hans") return "zh-cn";
  if (c == "en-gb" || c == "en-us" || c == "en_us") return "en";
  return c;
}

bool installLangPackExists(std::string_view code) {
  std::string folder = InstallLangFolder(code);
  // The code can come from a query value or a cookie, so it has to pass plainFolderName before it
  // becomes part of a path.
  if (!plainFolderName(folder)) return false;
  std::error_code ec;
  return fs::is_regular_file(bundlePath(folder), ec);
}

std::vector<std::string> ListInstallLanguages() {
  std::vector<std::string> folders;
  std::error_code ec;
  // The error_code forms do not throw: a missing language root sets ec, the loop does not run and
  // the list is empty.
  for (fs::directory_iterator it(kLanguageRoot, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    // The mapped name is tested, not the name on disk: a folder "zh_CN" is listed as "zh-cn" and
    // only if "zh-cn" itself holds the file.
    std::string folder = InstallLangFolder(it->path().filename().string());
    if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end()) {
      continue;
    }
    if (installLangPackExists(folder)) folders.push_back(folder);
  }
  // Directory order is unspecified. Sorting makes front() a stable choice for the fallbacks in
  // ResolveInstallLang and LoadInstallBundle.
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::string ResolveInstallLang(const http::Request* req) {
  // A null request is allowed and goes straight to the default locale.
  if (req) {
    std::string from_query = existingFolder(req->queryValue("lang"));
    if (!from_query.empty()) return from_query;
    if (auto cookie = req->cookie(kLangCookie)) {
      std::string from_cookie = existingFolder(*cookie);
      if (!from_cookie.empty()) return from_cookie;
    }
  }
  std::string from_locale = existingFolder(GetDefaultLocale());
  if (!from_locale.empty()) return from_locale;
  std::vector<std::string> all = ListInstallLanguages();
  return all.empty() ? "zh-cn" : all.front();
}

void SetInstallLangCookie(http::Response& res, std::string_view code) {
  std::string folder = existingFolder(code);
  if (folder.empty()) return;
  http::Cookie c;
  c.name = kLangCookie;
  // Stores the mapped folder and not the caller's spelling, so "en-US" is kept as "en".
  c.value = folder;
  c.path = "/";
  c.max_age = kLangCookieSeconds;
  c.same_site = "Lax";
  res.setCookie(c);
}

Result<InstallBundle> LoadInstallBundle(std::string_view code) {
  std::string folder = existingFolder(code);
  if (folder.empty()) {
    std::vector<std::string> all = ListInstallLanguages();
    if (all.empty()) return Error("file does not exist");
    folder = all.front();
  }
  {
    std::shared_lock lock(cache_mutex);
    // The bundle is returned by value, so the caller's copy does not depend on the cache or its
    // lock.
    if (auto it = bundle_cache.find(folder); it != bundle_cache.end()) return it->second;
  }
  // Read without holding the lock. Two threads may load the same file at once, and the later one
  // overwrites the entry. A failed load is not cached, so the next call tries again.
  Result<InstallBundle> loaded = loadJSONMap(bundlePath(folder));
  if (!loaded) return loaded.error();
  std::unique_lock lock(cache_mutex);
  bundle_cache[folder] = *loaded;
  return loaded;
}

std::string InstallTr(std::string_view code, std::string_view key, std::string_view fallback) {
  Result<InstallBundle> bundle = LoadInstallBundle(code);
  if (!bundle) return std::string(fallback);
  auto it = bundle->find(std::string(key));
  std::string text = it == bundle->end() ? "" : trimSpace(it->second);
  return text.empty() ? std::string(fallback) : text;
}

Result<InstallBundle> loadJSONMap(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("i18n: read {}: {}", path, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  try {
    Value parsed = Value::parse(text.str());
    if (!parsed.is_object()) return Error(fmt::format("i18n: json {}: not an object", path));
    // A value that is not a string makes the conversion throw, so a single number or nested object
    // fails the whole file through the handler below.
    return parsed.get<InstallBundle>();
  } catch (const nlohmann::json::exception& e) {
    return Error(fmt::format("i18n: json {}: {}", path, e.what()));
  }
}

void clearInstallBundleCacheForTesting() {
  std::unique_lock lock(cache_mutex);
  bundle_cache.clear();
}

}  // namespace nb
