#include "attach/store/shown_images.h"

#include <algorithm>
#include <optional>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"
#include "core/db/database.h"
#include "core/web/text.h"

namespace nb {
namespace {

// The columns that name a stored file, as the file routes look them up.
struct FileNames {
  std::string quarnel_key;                // "/attach/qn/<key>": the image host's row
  std::vector<std::string> public_urls;   // stored public address
  std::vector<std::string> storage_paths; // stored path or object key
  bool empty() const {
    return quarnel_key.empty() && public_urls.empty() && storage_paths.empty();
  }
};

// Nothing for an address that names no stored file.
FileNames namesOf(const std::string& raw) {
  FileNames names;
  const std::string address = trimSpace(raw);
  if (address.find("://") != std::string::npos) {
    const std::string key = attachdrv::ObjectKeyFromURL(address);
    if (key.empty()) return names;
    names.storage_paths.push_back(key);
    if (std::string stable = attachdrv::StabilizeR2URL(address); !stable.empty()) {
      names.public_urls.push_back(std::move(stable));
    }
    return names;
  }
  const std::string path = attachdrv::NormalizeRequestPath(address);
  if (!path.starts_with("/attach/")) return names;
  if (attachdrv::IsQuarnelStablePath(path)) {
    names.quarnel_key = attachdrv::ParseQuarnelStableKey(path);
    if (names.quarnel_key.empty()) names.public_urls.push_back(path);  // matches no row
    return names;
  }
  names.public_urls.push_back(path);
  names.storage_paths.push_back(path.substr(1));
  names.storage_paths.push_back("attachments/" + path.substr(std::string_view("/attach/").size()));
  return names;
}

bool rowIsNamed(const Row& row, const FileNames& names) {
  if (!names.quarnel_key.empty()) {
    return AsString(Col(row, "driver")) == "quarnel" &&
           AsString(Col(row, "attach_key")) == names.quarnel_key;
  }
  const auto holds = [](const std::vector<std::string>& list, const std::string& value) {
    return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
  };
  return holds(names.public_urls, AsString(Col(row, "public_url"))) ||
         holds(names.storage_paths, AsString(Col(row, "storage_path")));
}

std::string inList(const std::vector<std::string>& values, Args& args) {
  std::string marks;
  for (const std::string& value : values) {
    marks += marks.empty() ? "?" : ",?";
    args.push_back(value);
  }
  return marks;
}

// The live rows any of `all` names.
std::optional<Rows> liveRowsNamed(const std::vector<FileNames>& all) {
  std::vector<std::string> keys, urls, paths;
  for (const FileNames& names : all) {
    if (!names.quarnel_key.empty()) keys.push_back(names.quarnel_key);
    urls.insert(urls.end(), names.public_urls.begin(), names.public_urls.end());
    paths.insert(paths.end(), names.storage_paths.begin(), names.storage_paths.end());
  }
  std::shared_ptr<Database> db = DB();
  if (!db) return std::nullopt;
  Args args;
  std::string where;
  const auto add = [&](const std::string& test, const std::vector<std::string>& values) {
    if (values.empty()) return;
    where += where.empty() ? "" : " OR ";
    where += test + " IN (" + inList(values, args) + ")";
  };
  add("public_url", urls);
  add("storage_path", paths);
  if (!keys.empty()) {
    where += where.empty() ? "" : " OR ";
    where += "(driver = 'quarnel' AND attach_key IN (" + inList(keys, args) + "))";
  }
  Result<Rows> rows = db->GetAllPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND (" + where + ") ORDER BY id", args);
  if (!rows) return std::nullopt;
  return std::move(*rows);
}

}  // namespace

std::unordered_set<std::string> storedImagesNotShown(const std::vector<std::string>& addresses) {
  std::vector<std::string> stored;
  std::vector<FileNames> names;
  for (const std::string& address : addresses) {
    FileNames named = namesOf(address);
    if (named.empty()) continue;
    stored.push_back(address);
    names.push_back(std::move(named));
  }
  std::unordered_set<std::string> hidden(stored.begin(), stored.end());
  if (stored.empty()) return hidden;
  const std::optional<Rows> rows = liveRowsNamed(names);
  if (!rows) return hidden;
  const std::unordered_set<int64_t> open = attachIDsOpenToEveryone(*rows);
  for (size_t i = 0; i < stored.size(); ++i) {
    for (const Row& row : *rows) {
      if (open.contains(AsInt64(Col(row, "id"))) && rowIsNamed(row, names[i])) {
        hidden.erase(stored[i]);
        break;
      }
    }
  }
  return hidden;
}

}  // namespace nb
