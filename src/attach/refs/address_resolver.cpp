// Which live attachment an address in a body leads to.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "attach/refs/refs_detail.h"
#include "attach/store/file_access.h"
#include "attach/store/r2.h"
#include "body/render/body.h"
#include "core/web/text.h"

namespace nb::detail {
namespace {

std::string cutAtQuery(std::string_view s) { return std::string(s.substr(0, s.find('?'))); }

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Which rows the lookups consider; of several matches the first comes first.
struct RowScope {
  std::string where;
  Args where_args;
};

const RowScope& liveRows() {
  static const RowScope live{"status = 1", {}};
  return live;
}

// The author's own rows that the trash of a post or comment took along (a member's own
// deletion leaves no trash post). Another member's row stays where its trash put it: a body
// that links it is no reason to keep his file.
RowScope ownTrashedWithContent(int64_t author_id) {
  return {"status = 0 AND trash_post_id > 0 AND user_id = ?", {author_id}};
}

int64_t firstID(Database& db, const RowScope& scope, const std::string& where, Args args) {
  args.insert(args.begin(), scope.where_args.begin(), scope.where_args.end());
  auto value = db.GetOnePrepared("SELECT id FROM nb_attachments WHERE " + scope.where + " AND (" +
                                     where + ") ORDER BY id LIMIT 1",
                                 args);
  return value ? AsInt64(*value) : 0;
}

// Steps for addresses with a scheme: the stored public address (an object-store link counts
// in its stable form), the object key of a link of the configured store, then the "/download/"
// or "/attach/" part of the path. Answers when decided; otherwise sets `path` for the path
// lookups.
std::optional<int64_t> resolveAbsolute(Database& db, const RowScope& scope,
                                       const std::string& address, std::string& path) {
  const std::string stable = attachdrv::StabilizeR2URL(address);
  if (!stable.empty()) {
    if (int64_t id = firstID(db, scope, "public_url = ?", {stable})) return id;
  }
  if (stable != address) {
    if (int64_t id = firstID(db, scope, "public_url = ?", {address})) return id;
  }
  if (const std::string key = attachdrv::ObjectKeyFromURL(address); !key.empty()) {
    if (int64_t id = firstID(db, scope, "storage_path = ?", {key})) return id;
  }
  size_t cut = address.find("/download/");
  if (cut == std::string::npos) cut = address.find("/attach/");
  if (cut == std::string::npos) return 0;
  path = address.substr(cut);
  return std::nullopt;
}

// The path lookups. A download path decides alone: its id when that row is live, else 0.
std::optional<int64_t> resolvePath(Database& db, const RowScope& scope, std::string_view raw_path) {
  std::string path = cutAtQuery(raw_path);
  if (int64_t download_id = parseDownloadID(path); download_id > 0) {
    return firstID(db, scope, "id = ?", {download_id});
  }
  std::string normalized = NormalizeRequestPath(path);
  if (std::string key = ParseQuarnelStableKey(normalized); !key.empty()) {
    if (int64_t id = firstID(db, scope, "driver = 'quarnel' AND attach_key = ?", {key})) return id;
  }
  std::string rest = startsWith(normalized, "/attach/") ? normalized.substr(8) : normalized;
  if (int64_t id = firstID(db, scope, "public_url = ? OR attach_key = ? OR storage_path = ?",
                           {normalized, rest, "attachments/" + rest})) {
    return id;
  }
  return std::nullopt;
}

int64_t resolveIn(Database& db, const RowScope& scope, std::string_view raw_address) {
  std::string address = trim(raw_address);
  if (address.empty()) return 0;
  std::string path = address;
  if (address.find("://") != std::string::npos) {
    if (std::optional<int64_t> decided = resolveAbsolute(db, scope, address, path)) {
      return *decided;
    }
  }
  if (std::optional<int64_t> decided = resolvePath(db, scope, path)) return *decided;
  return firstID(db, scope, "attach_key = ?", {address});
}

}  // namespace

int64_t resolveAttachIDByURL(Database& db, std::string_view address) {
  return resolveIn(db, liveRows(), address);
}

int64_t resolveTrashedWithContent(Database& db, std::string_view address, int64_t author_id) {
  if (author_id <= 0) return 0;
  return resolveIn(db, ownTrashedWithContent(author_id), address);
}

int64_t downloadIDOf(std::string_view raw_address) {
  std::string address = trim(raw_address);
  if (address.find("://") != std::string::npos) {
    const size_t cut = address.find("/download/");
    if (cut == std::string::npos) return 0;
    address = address.substr(cut);
  }
  return parseDownloadID(cutAtQuery(address));
}

bool namesStoredFile(std::string_view raw_address) {
  const std::string address = trim(raw_address);
  if (address.find("://") != std::string::npos) {
    return !attachdrv::ObjectKeyFromURL(address).empty();
  }
  const std::string path = cutAtQuery(address);
  return parseDownloadID(path) > 0 || startsWith(NormalizeRequestPath(path), "/attach/");
}

namespace {

// The author's own row of the same stored file as `row` that the trash of a post or comment
// took along, when he has one (his first).
int64_t ownTrashedRowOfSameFile(Database& db, int64_t author_id, const Row& row) {
  auto rows = db.GetAllPrepared(
      "SELECT id, driver, storage_path, public_url FROM nb_attachments WHERE status = 0 AND "
      "trash_post_id > 0 AND user_id = ? AND driver = ? AND (storage_path = ? OR public_url = ?) "
      "ORDER BY id",
      {author_id, AsString(Col(row, "driver")), AsString(Col(row, "storage_path")),
       AsString(Col(row, "public_url"))});
  if (!rows) return 0;
  const std::string file = storedFileKey(row);
  for (const Row& own : *rows) {
    if (storedFileKey(own) == file) return AsInt64(Col(own, "id"));
  }
  return 0;
}

}  // namespace

int64_t resolveAttachIDFor(Database& db, std::string_view address, int64_t author_id) {
  const int64_t live = resolveAttachIDByURL(db, address);
  if (author_id <= 0) return live;
  if (live <= 0) return resolveTrashedWithContent(db, address, author_id);
  auto row = db.GetRowPrepared(
      "SELECT id, user_id, driver, storage_path, public_url FROM nb_attachments WHERE id = ?",
      {live});
  if (!row || !row->has_value()) return live;
  const Row& found = **row;
  if (AsInt64(Col(found, "user_id")) == author_id) return live;
  if (std::optional<Row> own = ownLiveRowOfSameFile(db, author_id, found)) {
    return AsInt64(Col(*own, "id"));
  }
  // Before another member's live copy: the author's own row that went to the trash with his
  // content, which his use brings back.
  if (int64_t trashed = resolveTrashedWithContent(db, address, author_id)) return trashed;
  if (int64_t trashed = ownTrashedRowOfSameFile(db, author_id, found)) return trashed;
  return live;
}

Placeholders int64Placeholders(const std::vector<int64_t>& ids) {
  Placeholders out;
  for (int64_t id : ids) {
    if (!out.marks.empty()) out.marks += ',';
    out.marks += '?';
    out.args.push_back(id);
  }
  return out;
}

std::vector<std::vector<int64_t>> chunksOf(const std::vector<int64_t>& ids, size_t size) {
  std::vector<std::vector<int64_t>> pieces;
  for (size_t at = 0; at < ids.size(); at += size) {
    pieces.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(at),
                        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + size)));
  }
  return pieces;
}

}  // namespace nb::detail
