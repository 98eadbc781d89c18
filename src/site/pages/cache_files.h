#pragma once
// The files under cache/ that hold site-page overlays and lists: read with an optional UTF-8
// byte-order mark, written as JSON indented by two spaces to a temporary sibling that is then
// renamed over the file, so a reader never meets a half-written file.
#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb::detail {

// The file's bytes without a leading byte-order mark; nullopt when it cannot be read.
std::optional<std::string> readFileSkippingBOM(const std::string& path);

// Creates the folder and any missing parents with mode 0755 (less the umask).
Error makeFolders(const std::string& path);

// Writes the whole text to a temporary sibling (mode 0644), flushes it to disk
// and renames it over `path`; on any failure `path` keeps its earlier content.
Error writeFileAtomically(const std::string& path, std::string_view text);

// Held across a read-modify-write of the site-page lists (create, delete, navigation save), so
// two administrators saving at once cannot drop each other's change. Re-entrant.
std::unique_lock<std::recursive_mutex> lockSitePageWrites();

// Two-space JSON with <, >, &, U+2028 and U+2029 escaped; members keep their order.
std::string indentedJSON(const nlohmann::ordered_json& value);

// The "items" array of a list file; an empty array when the file is missing or the member is
// absent or null; nullopt when the file is unreadable or is not such an object.
std::optional<Value> readListFileItems(const std::string& path);

// An optional member of a list item: absent or null leaves `out` as it is; false when the
// member has another type (the file then counts as broken).
bool readOptionalText(const Value& item, const char* key, std::string& out);
bool readOptionalInt(const Value& item, const char* key, int64_t& out);
bool readOptionalBool(const Value& item, const char* key, bool& out);

// A name that is safe as one path component: a letter, then letters, digits or hyphens.
bool isSafeStemComponent(std::string_view stem);
// A normalised language code that is safe as one path component.
bool isSafeLangComponent(std::string_view lang);

}  // namespace nb::detail
