#include "core/db/settings.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "core/db/database.h"
#include "core/db/file_access_changes.h"

namespace nb {

namespace {

using SettingsMap = std::unordered_map<std::string, std::string>;

struct SettingsCache {
  std::shared_mutex lock;
  bool loaded = false;
  SettingsMap values;
};

SettingsCache& cache() {
  static SettingsCache instance;
  return instance;
}

std::optional<SettingsMap> readSettingsTable() {
  auto db = DB();
  if (!db) return std::nullopt;
  auto rows = db->GetAllPrepared("SELECT k, v FROM nb_settings");
  if (!rows.ok()) return std::nullopt;
  SettingsMap values;
  for (const Row& row : *rows) {
    std::string key = AsString(Col(row, "k"));
    if (!key.empty()) values[std::move(key)] = AsString(Col(row, "v"));
  }
  return values;
}

// Loads the table once. The load runs under the write lock, so readers racing the first load
// wait for it instead of loading again. Without a database, or when the query fails, the
// cache stays unloaded: this read answers defaults and the next one tries again.
bool ensureSettingsLoaded() {
  SettingsCache& c = cache();
  {
    std::shared_lock read(c.lock);
    if (c.loaded) return true;
  }
  std::unique_lock write(c.lock);
  if (c.loaded) return true;
  auto values = readSettingsTable();
  if (!values) return false;
  c.values = std::move(*values);
  c.loaded = true;
  return true;
}

std::optional<std::string> cachedValue(const std::string& key) {
  if (!ensureSettingsLoaded()) return std::nullopt;
  SettingsCache& c = cache();
  std::shared_lock read(c.lock);
  if (!c.loaded) return std::nullopt;
  auto it = c.values.find(key);
  if (it == c.values.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string GetSetting(const std::string& key, const std::string& default_value) {
  auto value = cachedValue(key);
  if (!value || value->empty()) return default_value;
  return *value;
}

std::string GetSettingRaw(const std::string& key) { return cachedValue(key).value_or(""); }

Error UpsertSetting(const std::string& key, const std::string& value) {
  auto db = DB();
  if (!db) return Error("database not ready");
  if (Error error =
          db->ExecSQL("INSERT INTO nb_settings (k,v) VALUES (?,?) ON DUPLICATE KEY UPDATE v=?",
                      {key, value, value})) {
    return error;
  }
  noteFileAccessChanged();  // a setting may hold a file's address
  SettingsCache& c = cache();
  std::unique_lock write(c.lock);
  // An unloaded cache stays so: its next load reads the new row with the rest.
  if (c.loaded) c.values[key] = value;
  return {};
}

Error UpsertSettings(const std::vector<std::pair<std::string, std::string>>& items) {
  auto db = DB();
  if (!db) return Error("database not ready");
  if (Error error = db->WithTx([&items](Tx& tx) -> Error {
        for (const auto& [key, value] : items) {
          if (Error e = tx.ExecSQL(
                  "INSERT INTO nb_settings (k,v) VALUES (?,?) ON DUPLICATE KEY UPDATE v=?",
                  {key, value, value})) {
            return e;
          }
        }
        return {};
      })) {
    return error;
  }
  noteFileAccessChanged();
  SettingsCache& c = cache();
  std::unique_lock write(c.lock);
  if (c.loaded) {
    for (const auto& [key, value] : items) c.values[key] = value;
  }
  return {};
}

void InvalidateSettingsCache() {
  SettingsCache& c = cache();
  std::unique_lock write(c.lock);
  c.loaded = false;
  c.values.clear();
}

}  // namespace nb
