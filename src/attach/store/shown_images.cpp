#include "attach/store/shown_images.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "attach/store/r2.h"
#include "core/config/config.h"
#include "core/db/database.h"
#include "core/db/file_access_changes.h"
#include "core/web/clock.h"
#include "core/web/text.h"

namespace nb {
namespace {

// The columns that name a stored file, as the file routes look them up.
struct FileNames {
  std::string quarnel_key;                // "/attach/qn/<key>": the image host's row
  std::vector<std::string> public_urls;   // stored public address
  std::vector<std::string> storage_paths; // stored path or object key
  // An absolute address on a host that may be another site's: it names a file of this site
  // only when some row here, live or not, is named by it.
  bool maybe_elsewhere = false;
  bool empty() const {
    return quarnel_key.empty() && public_urls.empty() && storage_paths.empty();
  }
};

FileNames namesOfPath(const std::string& path) {
  FileNames names;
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

// "example.org:8080" of "http://example.org:8080/…", in lower case; "" for another scheme.
std::string hostOf(const std::string& address) {
  const std::string lower = toLower(address);
  size_t start = 0;
  if (lower.starts_with("http://")) {
    start = 7;
  } else if (lower.starts_with("https://")) {
    start = 8;
  } else {
    return "";
  }
  return lower.substr(start, lower.find_first_of("/?#", start) - start);
}

// The host of the site's configured address (admin.site_url), "" when none is set.
std::string ownHost() {
  ConfigPtr cfg = config::Get();
  return cfg ? hostOf(trimSpace(cfg->Admin.SiteURL)) : "";
}

// The path of an http(s) address, without its query or fragment.
std::string pathOf(const std::string& address, const std::string& host) {
  const size_t start = address.find("://") + 3 + host.size();
  if (start >= address.size() || address[start] != '/') return "";
  return address.substr(start, address.find_first_of("?#", start) - start);
}

// Nothing for an address that names no stored file. The site's own absolute address of a file
// names it as its path does.
FileNames namesOf(const std::string& raw) {
  FileNames names;
  const std::string address = trimSpace(raw);
  if (address.find("://") == std::string::npos) {
    return namesOfPath(attachdrv::NormalizeRequestPath(address));
  }
  const std::string key = attachdrv::ObjectKeyFromURL(address);
  if (!key.empty()) {
    names.storage_paths.push_back(key);
    if (std::string stable = attachdrv::StabilizeR2URL(address); !stable.empty()) {
      names.public_urls.push_back(std::move(stable));
    }
    return names;
  }
  const std::string host = hostOf(address);
  if (host.empty()) return names;
  names = namesOfPath(attachdrv::NormalizeRequestPath(pathOf(address, host)));
  const std::string own = ownHost();
  names.maybe_elsewhere = own.empty() || own != host;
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

// The rows, live or not, any of `all` names.
std::optional<Rows> rowsNamed(const std::vector<FileNames>& all) {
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
      "SELECT * FROM nb_attachments WHERE " + where + " ORDER BY id", args);
  if (!rows) return std::nullopt;
  return std::move(*rows);
}

// Of `stored` (addresses that name stored files, with their names), those not shown; nothing
// when the read failed.
std::optional<std::unordered_set<std::string>> readNotShown(
    const std::vector<std::string>& stored, const std::vector<FileNames>& names) {
  const std::optional<Rows> rows = rowsNamed(names);
  if (!rows) return std::nullopt;
  Rows live;
  for (const Row& row : *rows) {
    if (AsInt64(Col(row, "status")) == 1) live.push_back(row);
  }
  const std::unordered_set<int64_t> open = attachIDsOpenToEveryone(live);
  std::unordered_set<std::string> hidden;
  for (size_t i = 0; i < stored.size(); ++i) {
    bool named = false, shown = false;
    for (const Row& row : *rows) {
      if (!rowIsNamed(row, names[i])) continue;
      named = true;
      if (open.contains(AsInt64(Col(row, "id")))) {
        shown = true;
        break;
      }
    }
    if (!shown && (named || !names[i].maybe_elsewhere)) hidden.insert(stored[i]);
  }
  return hidden;
}

// What was decided of each address, kept until a change that could alter it: a shown address
// until a write that may close a file (a trash, purge or deletion, a use or a post taken away,
// fileAccessNarrowedGeneration), one left out until any change of who may fetch files; and
// for a minute, so that a write from outside this process is seen too. List pages then read no
// statement for their covers while nothing changed, and a picture taken away leaves every list
// at its next view.
constexpr auto kVerdictLifetime = std::chrono::minutes(1);
constexpr size_t kMaxVerdicts = 50000;

struct Verdict {
  bool shown = false;
  uint64_t generation = 0;  // of the changes it is decided again after
  std::chrono::steady_clock::time_point read_at;
};

struct Verdicts {
  std::mutex mu;
  std::weak_ptr<Database> source;
  std::unordered_map<std::string, Verdict> by_address;
};

Verdicts& verdicts() {
  static auto* kept = new Verdicts();  // lives for the whole process
  return *kept;
}

struct Generations {
  uint64_t any = fileAccessGeneration();
  uint64_t narrowed = fileAccessNarrowedGeneration();
};

bool upToDate(const Verdict& verdict, const Generations& now_at,
              std::chrono::steady_clock::time_point now_time) {
  const uint64_t current = verdict.shown ? now_at.narrowed : now_at.any;
  return verdict.generation == current && now_time - verdict.read_at < kVerdictLifetime;
}

void keepVerdicts(const std::shared_ptr<Database>& db, const Generations& read_under,
                  const std::vector<std::string>& addresses,
                  const std::unordered_set<std::string>& hidden) {
  Verdicts& kept = verdicts();
  std::lock_guard lock(kept.mu);
  if (!SameHandle(kept.source, db) || kept.by_address.size() + addresses.size() > kMaxVerdicts) {
    kept.by_address.clear();
    kept.source = db;
  }
  const auto now_time = steadyNow();
  for (const std::string& address : addresses) {
    const bool shown = !hidden.contains(address);
    kept.by_address[address] =
        Verdict{shown, shown ? read_under.narrowed : read_under.any, now_time};
  }
}

}  // namespace

std::unordered_set<std::string> storedImagesNotShown(const std::vector<std::string>& addresses) {
  std::unordered_set<std::string> hidden;
  std::shared_ptr<Database> db = DB();
  // Taken before anything is read: a change noted during the read keeps its result from use.
  const Generations read_under;
  std::vector<std::string> stored;
  std::vector<FileNames> names;
  {
    Verdicts& kept = verdicts();
    std::lock_guard lock(kept.mu);
    const bool same = db && SameHandle(kept.source, db);
    const auto now_time = steadyNow();
    std::unordered_set<std::string> seen;
    for (const std::string& address : addresses) {
      if (!seen.insert(address).second) continue;
      auto found = same ? kept.by_address.find(address) : kept.by_address.end();
      if (found != kept.by_address.end() && upToDate(found->second, read_under, now_time)) {
        if (!found->second.shown) hidden.insert(address);
        continue;
      }
      FileNames named = namesOf(address);
      if (named.empty()) continue;  // another site's image
      stored.push_back(address);
      names.push_back(std::move(named));
    }
  }
  if (stored.empty()) return hidden;
  FailedStatementWatch watch;
  std::optional<std::unordered_set<std::string>> read = db ? readNotShown(stored, names)
                                                           : std::nullopt;
  if (!read) {
    hidden.insert(stored.begin(), stored.end());  // a failed read shows no stored file
    return hidden;
  }
  if (watch.clean()) keepVerdicts(db, read_under, stored, *read);
  hidden.merge(*read);
  return hidden;
}

}  // namespace nb
