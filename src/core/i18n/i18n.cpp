/*
 * Loads language packs from folders of JSON files and looks texts up in them. LoadLanguage finds
 * the folder of a normalized code, PackLoader merges its files into one dictionary, and that
 * dictionary joins translations_ only once complete. Translate then searches the asked language
 * and its fallbacks. The packs, the default language and the switch flag share the lock mu_:
 * readers take it shared, writers exclusively, and the methods ending in Locked expect the caller
 * to hold it.
 */
#include "core/i18n/i18n.h"
#include "core/web/text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/log.h"

namespace fs = std::filesystem;

namespace nb {
namespace {

bool endsWithNoCase(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         toLower(name.substr(name.size() - suffix.size())) == suffix;
}

// Sorting by name makes the merge order, and so which of two duplicate keys wins, independent of
// the order the file system lists. On an error the list may be partial, so the caller must test ec
// first.
std::vector<fs::directory_entry> sortedEntries(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  return entries;
}

struct PackLoader {
  fs::path pack_dir;
  Dictionary dict;
  std::set<std::string> reported;

  Error walk(const fs::path& dir) {
    std::error_code ec;
    auto entries = sortedEntries(dir, ec);
    if (ec) return Error(fmt::format("read {}: {}", dir.string(), ec.message()));
    for (const auto& entry : entries) {
      std::string name = entry.path().filename().string();
      if (entry.is_directory(ec)) {
        if (Error err = walk(entry.path())) return err;
        continue;
      }
      // install.json is left out at every depth of the pack, since walk calls itself for
      // subfolders.
      if (!endsWithNoCase(name, ".json") || toLower(name) == "install.json") continue;
      if (Error err = mergeFile(entry.path())) return err;
    }
    return {};
  }

  Error mergeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error(fmt::format("open {}: cannot read", file.string()));
    std::stringstream ss;
    ss << in.rdbuf();
    // Parsing is told not to throw; broken JSON comes back as a discarded value, tested next.
    Value obj = Value::parse(ss.str(), nullptr, false);
    if (obj.is_discarded() || !obj.is_object()) {
      return Error(fmt::format("parse {}: not a JSON object of texts", file.string()));
    }
    std::string rel = fs::relative(file, pack_dir).string();
    // The site-page files under public/ share their keys ("page.title", "page.body") by design:
    // one file per page, so a repeat there is no mistake worth a warning.
    const bool page_file = rel.rfind("public/", 0) == 0;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      if (!it.value().is_string()) {
        return Error(fmt::format("parse {}: value of {} is not a text", file.string(), it.key()));
      }
      const std::string& text = it.value().get_ref<const std::string&>();
      // emplace leaves an existing entry alone, so the first text read stays. A repeat is logged
      // only when its text differs, and once per key.
      auto [pos, inserted] = dict.emplace(it.key(), text);
      if (!inserted && !page_file && pos->second != text && reported.insert(it.key()).second) {
        logf("[i18n] duplicate key \"{}\" in {} (keeping first)", it.key(), rel);
      }
    }
    return {};
  }
};

}  // namespace

// Gives each language one spelling, used as both map key and folder name: " EN_us " becomes
// "en-us" and then "en". Blank input means "zh-cn", and unlisted codes pass through in lower case.
std::string normalizeLang(std::string_view code) {
  std::string c = toLower(trim(code));
  std::replace(c.begin(), c.end(), '_', '-');
  if (c.empty() || c == "zh" || c == "cn" || c == "zh-cn" || c == "zh-hans") return "zh-cn";
  if (c == "en" || c == "en-gb" || c == "en-us") return "en";
  return c;
}

// The code becomes a path part under lang_dir_, so anything that could lead out of that folder or
// name a hidden one is refused.
bool plainFolderName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.front() != '.' && name.find('\0') == std::string_view::npos;
}

I18n::I18n(std::string lang_dir, std::string default_lang)
    : lang_dir_(std::move(lang_dir)), default_lang_(std::move(default_lang)) {}

Error I18n::LoadLanguage(std::string_view code) {
  std::string c = normalizeLang(code);
  {
    // Every request asks for its language: once loaded, a shared look is enough.
    std::shared_lock lock(mu_);
    if (translations_.contains(c)) return {};
  }
  std::unique_lock lock(mu_);
  // The locked loader looks again, because another thread may have loaded the pack between the two
  // locks.
  return loadLanguageLocked(c);
}

Error I18n::loadLanguageLocked(const std::string& code) {
  if (translations_.count(code)) return {};
  fs::path dir = fs::path(lang_dir_) / code;
  std::error_code ec;
  if (!plainFolderName(code) || !fs::is_directory(dir, ec)) {
    // A missing pack falls back to loading the default one, and success there counts as success
    // here. The recursion ends because the second call has code equal to default_lang_.
    if (code != default_lang_ && !default_lang_.empty()) return loadLanguageLocked(default_lang_);
    return Error(fmt::format("language dir missing: {}", dir.string()));
  }
  PackLoader loader{dir, {}, {}};
  // An error in one file drops the whole pack; translations_ is still untouched at this point.
  if (Error err = loader.walk(dir)) return err;
  if (loader.dict.empty()) return Error(fmt::format("empty language pack: {}", code));
  // Counted before the move below empties the dictionary.
  size_t keys = loader.dict.size();
  translations_.emplace(code, std::move(loader.dict));
  logf("[i18n] loaded {} ({} keys)", code, keys);
  return {};
}

// The code is compared as given, without normalizeLang, so "EN" does not find the pack stored as
// "en".
bool I18n::Loaded(std::string_view code) const {
  std::shared_lock lock(mu_);
  return translations_.find(std::string(code)) != translations_.end();
}

std::string I18n::DefaultLang() const {
  std::shared_lock lock(mu_);
  return default_lang_;
}

void I18n::SetDefaultLang(std::string_view code) {
  std::string c = normalizeLang(code);
  {
    std::unique_lock lock(mu_);
    default_lang_ = c;
  }
  // Called after the block has released mu_, because LoadLanguage locks it again and would
  // otherwise deadlock.
  LoadLanguage(c);
}

bool I18n::AllowSwitch() const {
  std::shared_lock lock(mu_);
  return allow_switch_;
}

void I18n::SetAllowSwitch(bool on) {
  std::unique_lock lock(mu_);
  allow_switch_ = on;
}

// The pointer leads into the map and holds only while the caller keeps mu_. An empty text counts
// as missing, so an untranslated entry falls through to the next language.
const std::string* I18n::lookupLocked(const std::string& code, std::string_view key) const {
  auto pack = translations_.find(code);
  if (pack == translations_.end()) return nullptr;
  auto it = pack->second.find(std::string(key));
  if (it == pack->second.end() || it->second.empty()) return nullptr;
  return &it->second;
}

std::string I18n::Translate(std::string_view code, std::string_view key) const {
  std::string c = normalizeLang(code);
  std::shared_lock lock(mu_);
  if (const std::string* v = lookupLocked(c, key)) return *v;
  // With "fr" asked and "en" as default, the search runs fr, en, zh-cn and finally yields the key
  // itself. The conditions skip a language already tried.
  if (c != default_lang_) {
    if (const std::string* v = lookupLocked(default_lang_, key)) return *v;
  }
  if (c != "zh-cn" && default_lang_ != "zh-cn") {
    if (const std::string* v = lookupLocked("zh-cn", key)) return *v;
  }
  return std::string(key);
}

std::string I18n::T(std::string_view key) const { return Translate(DefaultLang(), key); }

// Returns a copy, usable after the lock is gone. Unlike Translate it has no fallback: a pack not
// loaded gives an empty dictionary.
Dictionary I18n::Dict(std::string_view code) const {
  std::string c = normalizeLang(code);
  std::shared_lock lock(mu_);
  auto it = translations_.find(c);
  return it == translations_.end() ? Dictionary{} : it->second;
}

}  // namespace nb
