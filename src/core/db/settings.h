#pragma once
// The site settings: the key/value table nb_settings behind one process-wide cache. The first
// read loads the whole table; later reads come from memory; UpsertSetting writes the table,
// then the cache. SQL that writes the table directly is seen after InvalidateSettingsCache.
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"

namespace nb {

// The key's value, or `default_value` when the key is missing, its value is empty, or the
// table cannot be read (no database yet, or the load failed: it is tried again next read).
std::string GetSetting(const std::string& key, const std::string& default_value);

// The key's value, or "" when it is missing.
std::string GetSettingRaw(const std::string& key);

// Inserts or overwrites the key in the table, then in a loaded cache. Without a database:
// "database not ready". On any error table and cache keep their values.
Error UpsertSetting(const std::string& key, const std::string& value);

// Writes every pair in one transaction, then the loaded cache: all are stored or none is.
Error UpsertSettings(const std::vector<std::pair<std::string, std::string>>& items);

// Forgets the cache; the next read loads the table again.
void InvalidateSettingsCache();

}  // namespace nb
