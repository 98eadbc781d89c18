#include "attach/store/file_access.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "attach/store/outside_uses.h"
#include "core/db/file_access_changes.h"
#include "core/web/clock.h"

namespace nb {
namespace {

constexpr auto kLifetime = std::chrono::minutes(1);
constexpr size_t kMaxKept = 50000;

// The uses of the rows among the placeholders that count for everyone when their author
// uploaded the file: a live post, or a live comment under a live post, in an open board (author
// 0: a kind of use that is public by nature).
constexpr const char* kLiveUsesHead =
    "SELECT DISTINCT r.attach_id, CASE r.target_type WHEN 'post' THEN p.user_id "
    "WHEN 'comment' THEN c.user_id ELSE 0 END AS author FROM nb_attachment_refs r "
    "LEFT JOIN nb_comments c ON r.target_type = 'comment' AND c.id = r.target_id "
    "LEFT JOIN nb_posts p ON p.id = CASE r.target_type WHEN 'post' THEN r.target_id "
    "WHEN 'comment' THEN c.post_id END "
    "LEFT JOIN nb_boards b ON b.id = p.board_id "
    "WHERE r.attach_id IN (";
constexpr const char* kLiveUsesTail =
    ") AND (r.target_type NOT IN ('post', 'comment') OR "
    "(p.status = 1 AND b.status = 1 AND (r.target_type = 'post' OR c.status = 1)))";

struct Kept {
  FileAccess access;
  uint64_t generation = 0;
  std::chrono::steady_clock::time_point read_at;
};

// One request's read of a file's access, shared with the requests that want the same file under
// the same generation meanwhile: after a change, one read per file, not one per request.
struct Flight {
  std::weak_ptr<Database> source;
  uint64_t generation = 0;
  bool done = false;
  std::optional<FileAccess> access;  // nothing: the read failed
};

struct Store {
  std::mutex mu;
  std::condition_variable landed;
  std::weak_ptr<Database> source;
  std::unordered_map<std::string, Kept> files;
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights;  // reads under way

  bool sameHandle(const std::shared_ptr<Database>& db) const { return SameHandle(source, db); }
};

Store& store() {
  static Store kept;
  return kept;
}

std::string placeholders(size_t n) {
  std::string marks;
  for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
  return marks;
}

// A stored file as read: its live rows (ids, owners and addresses).
struct FileRows {
  std::vector<int64_t> ids;
  std::vector<FileAddress> addresses;
  FileAccess access;
};

// The live rows naming the files of `rows`, grouped by file; nullopt when the read failed.
std::optional<std::unordered_map<std::string, FileRows>> liveRowsOf(Database& db,
                                                                    const Rows& rows) {
  Args paths, urls;
  for (const Row& row : rows) {
    if (std::string path = AsString(Col(row, "storage_path")); !path.empty()) {
      paths.push_back(path);
    } else if (std::string url = AsString(Col(row, "public_url")); !url.empty()) {
      urls.push_back(url);
    }
  }
  Rows found;
  if (!paths.empty() || !urls.empty()) {
    std::string where;
    if (!paths.empty()) where = "storage_path IN (" + placeholders(paths.size()) + ")";
    if (!urls.empty()) {
      where += (where.empty() ? "" : " OR ") +
               ("public_url IN (" + placeholders(urls.size()) + ")");
    }
    Args args = paths;
    args.insert(args.end(), urls.begin(), urls.end());
    auto read = db.GetAllPrepared(
        "SELECT id, user_id, driver, storage_path, public_url, thumb_url FROM nb_attachments "
        "WHERE status = 1 AND (" + where + ") ORDER BY id",
        args);
    if (!read) return std::nullopt;
    found = std::move(*read);
  }
  std::unordered_map<std::string, FileRows> files;
  for (const Row& row : rows) files[storedFileKey(row)];
  auto add = [&files](const Row& row) {
    auto file = files.find(storedFileKey(row));
    const int64_t id = AsInt64(Col(row, "id"));
    if (file == files.end() || std::ranges::find(file->second.ids, id) != file->second.ids.end()) {
      return;
    }
    file->second.ids.push_back(id);
    for (FileAddress& a : addressesOfRow(row)) {
      if (std::ranges::find(file->second.addresses, a) == file->second.addresses.end()) {
        file->second.addresses.push_back(std::move(a));
      }
    }
    const int64_t owner = AsInt64(Col(row, "user_id"));
    if (!file->second.access.ownedBy(owner)) file->second.access.owners.push_back(owner);
  };
  for (const Row& row : found) add(row);
  // A row without addresses to look it up by stands for itself.
  for (const Row& row : rows) {
    if (AsInt64(Col(row, "status")) == 1 || Col(row, "status").is_null()) add(row);
  }
  return files;
}

// Marks the files that a live use by one of their uploaders opens; false when the read failed.
bool markLiveUses(Database& db, std::unordered_map<std::string, FileRows>& files) {
  std::unordered_map<int64_t, FileRows*> file_of;
  Args ids;
  for (auto& [key, file] : files) {
    for (int64_t id : file.ids) {
      file_of[id] = &file;
      ids.push_back(id);
    }
  }
  if (ids.empty()) return true;
  auto uses = db.GetAllPrepared(
      std::string(kLiveUsesHead) + placeholders(ids.size()) + kLiveUsesTail, ids);
  if (!uses) return false;
  for (const Row& use : *uses) {
    auto file = file_of.find(AsInt64(Col(use, "attach_id")));
    if (file == file_of.end()) continue;
    const int64_t author = AsInt64(Col(use, "author"));
    FileAccess& access = file->second->access;
    if (author == 0 || access.ownedBy(author)) access.open = true;
  }
  return true;
}

// Marks the files still closed that a place outside posts holds; false when a read failed.
bool markOutsideUses(Database& db, std::unordered_map<std::string, FileRows>& files) {
  std::vector<FileAddress> addresses;
  std::vector<FileRows*> file_of;
  for (auto& [key, file] : files) {
    if (file.access.open) continue;
    for (const FileAddress& a : file.addresses) {
      addresses.push_back(a);
      file_of.push_back(&file);
    }
  }
  Result<std::vector<bool>> used = addressesUsedOutsidePosts(db, addresses);
  if (!used) return false;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if ((*used)[i]) file_of[i]->access.open = true;
  }
  return true;
}

std::optional<std::unordered_map<std::string, FileRows>> readFiles(Database& db,
                                                                   const Rows& rows) {
  auto files = liveRowsOf(db, rows);
  if (!files || !markLiveUses(db, *files) || !markOutsideUses(db, *files)) return std::nullopt;
  return files;
}

}  // namespace

bool FileAccess::ownedBy(int64_t user_id) const {
  return user_id > 0 && std::ranges::find(owners, user_id) != owners.end();
}

std::string storedFileKey(const Row& row) {
  const std::string driver = AsString(Col(row, "driver"));
  if (std::string path = AsString(Col(row, "storage_path")); !path.empty()) {
    return driver + "\x1fpath\x1f" + path;
  }
  if (std::string url = AsString(Col(row, "public_url")); !url.empty()) {
    return driver + "\x1furl\x1f" + url;
  }
  return "\x1frow\x1f" + std::to_string(AsInt64(Col(row, "id")));
}

Rows liveRowsOfSameFile(Database& db, const Row& row) {
  auto rows = db.GetAllPrepared(
      "SELECT * FROM nb_attachments WHERE status = 1 AND driver = ? AND "
      "(storage_path = ? OR public_url = ?) ORDER BY id",
      {AsString(Col(row, "driver")), AsString(Col(row, "storage_path")),
       AsString(Col(row, "public_url"))});
  Rows same;
  if (!rows) return same;
  const std::string file = storedFileKey(row);
  for (Row& found : *rows) {
    if (storedFileKey(found) == file) same.push_back(std::move(found));
  }
  return same;
}

std::optional<Row> ownLiveRowOfSameFile(Database& db, int64_t user_id, const Row& row) {
  for (Row& own : liveRowsOfSameFile(db, row)) {
    if (AsInt64(Col(own, "user_id")) == user_id) return std::move(own);
  }
  return std::nullopt;
}

namespace {

// The rows, of files that several members uploaded, whose own uses open them.
std::unordered_set<int64_t> sharedRowIDsOpenByOwnUses(Database& db, const Rows& rows) {
  std::unordered_set<int64_t> open;
  if (rows.empty()) return open;
  auto files = liveRowsOf(db, rows);
  if (!files) return open;
  std::unordered_map<int64_t, int64_t> uploader_of;
  Args ids;
  for (const Row& row : rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    if (uploader_of.emplace(id, AsInt64(Col(row, "user_id"))).second) ids.push_back(id);
  }
  auto uses = db.GetAllPrepared(
      std::string(kLiveUsesHead) + placeholders(ids.size()) + kLiveUsesTail, ids);
  if (!uses) return {};
  for (const Row& use : *uses) {
    const int64_t id = AsInt64(Col(use, "attach_id"));
    const int64_t author = AsInt64(Col(use, "author"));
    auto uploader = uploader_of.find(id);
    if (uploader != uploader_of.end() && (author == 0 || author == uploader->second)) {
      open.insert(id);
    }
  }
  std::vector<FileAddress> addresses;
  std::vector<int64_t> row_of;
  for (const Row& row : rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    if (open.contains(id)) continue;
    auto file = files->find(storedFileKey(row));
    const bool alone = file == files->end() || file->second.ids.size() <= 1;
    for (FileAddress& a : addressesOfRow(row)) {
      if (!alone && !a.numbered) continue;  // shared with another member's row
      addresses.push_back(std::move(a));
      row_of.push_back(id);
    }
  }
  Result<std::vector<bool>> used = addressesUsedOutsidePosts(db, addresses);
  if (!used) return open;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if ((*used)[i]) open.insert(row_of[i]);
  }
  return open;
}

// Reads the files this request is the reader of, keeps them unless a change was noted
// meanwhile, and hands them to the requests waiting for them; a failed read leaves them closed.
void readOwnFlights(Store& kept, const std::shared_ptr<Database>& db, uint64_t generation,
                    const Rows& missing,
                    const std::vector<std::pair<std::string, std::shared_ptr<Flight>>>& own,
                    std::unordered_map<std::string, FileAccess>& known) {
  std::optional<std::unordered_map<std::string, FileRows>> files;
  auto land = [&] {
    std::lock_guard lock(kept.mu);
    const bool keep = files && generation == fileAccessGeneration();
    if (keep && (!kept.sameHandle(db) || kept.files.size() + files->size() > kMaxKept)) {
      kept.files.clear();
      kept.source = db;
    }
    const auto now = steadyNow();
    for (const auto& [key, flight] : own) {
      if (files) {
        auto file = files->find(key);
        if (file != files->end()) flight->access = file->second.access;
      }
      if (keep && flight->access) kept.files[key] = Kept{*flight->access, generation, now};
      if (flight->access) known[key] = *flight->access;
      flight->done = true;
      auto current = kept.flights.find(key);
      if (current != kept.flights.end() && current->second == flight) kept.flights.erase(current);
    }
    kept.landed.notify_all();
  };
  try {
    files = readFiles(*db, missing);
  } catch (...) {
    files.reset();
    land();  // or the requests waiting for these files would wait for ever
    throw;
  }
  land();
}

}  // namespace

std::unordered_set<int64_t> rowIDsOpenByOwnUses(const Rows& rows) {
  std::unordered_set<int64_t> open;
  auto db = DB();
  if (!db || rows.empty()) return open;
  // A row opens only with its file; a file open and uploaded by one member alone is open
  // through his rows. Only the rows of open files that several members uploaded are read.
  const auto access = fileAccessOf(rows);
  Rows shared;
  for (const Row& row : rows) {
    auto file = access.find(storedFileKey(row));
    if (file == access.end() || !file->second.open) continue;
    const std::vector<int64_t>& owners = file->second.owners;
    if (owners.size() == 1 && owners.front() == AsInt64(Col(row, "user_id"))) {
      open.insert(AsInt64(Col(row, "id")));
    } else {
      shared.push_back(row);
    }
  }
  open.merge(sharedRowIDsOpenByOwnUses(*db, shared));
  return open;
}

std::unordered_map<std::string, FileAccess> fileAccessOf(const Rows& rows) {
  std::unordered_map<std::string, FileAccess> known;
  auto db = DB();
  if (!db || rows.empty()) return known;
  Store& kept = store();
  // Taken before anything is read: a change noted during the read keeps the result from use.
  const uint64_t generation = fileAccessGeneration();
  Rows missing;
  std::vector<std::pair<std::string, std::shared_ptr<Flight>>> own, joined;
  {
    std::lock_guard lock(kept.mu);
    const bool same = kept.sameHandle(db);
    const auto now = steadyNow();
    for (const Row& row : rows) {
      std::string key = storedFileKey(row);
      if (known.contains(key)) continue;
      auto found = same ? kept.files.find(key) : kept.files.end();
      if (found != kept.files.end() && found->second.generation == generation &&
          now - found->second.read_at < kLifetime) {
        known.emplace(std::move(key), found->second.access);
        continue;
      }
      known.emplace(key, FileAccess{});  // closed and unowned unless a read says otherwise
      std::shared_ptr<Flight>& flight = kept.flights[key];
      if (flight && flight->generation == generation && SameHandle(flight->source, db)) {
        joined.emplace_back(std::move(key), flight);
      } else {
        flight = std::make_shared<Flight>(Flight{db, generation});
        own.emplace_back(std::move(key), flight);
        missing.push_back(row);
      }
    }
  }
  if (!own.empty()) readOwnFlights(kept, db, generation, missing, own, known);
  if (!joined.empty()) {
    std::unique_lock lock(kept.mu);
    for (auto& [key, flight] : joined) {
      kept.landed.wait(lock, [&flight] { return flight->done; });
      if (flight->access) known[key] = *flight->access;
    }
  }
  return known;
}

}  // namespace nb
