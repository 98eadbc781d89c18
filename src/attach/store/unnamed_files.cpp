// Stored files of the local store that no row names. A file is moved into place before its row
// is written, so a process stopped between the two leaves a file nobody will ever ask for.
#include <string>
#include <unordered_set>
#include <vector>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr size_t kBatch = 200;

// The addresses of `files` that some row names, read without locks: most files have their row,
// and only the others need a decision under locks.
Result<std::unordered_set<std::string>> namedAddresses(
    Database& db, const std::vector<attachdrv::LocalStoredFile>& files) {
  std::vector<std::string> paths, urls;
  for (const auto& file : files) {
    paths.push_back(file.storage_path);
    urls.push_back(file.public_url);
  }
  std::unordered_set<std::string> named;
  const std::pair<const char*, const std::vector<std::string>*> lookups[] = {
      {"storage_path", &paths}, {"public_url", &urls}};
  for (const auto& [column, values] : lookups) {
    Args args(values->begin(), values->end());
    std::string marks;
    for (size_t i = 0; i < values->size(); ++i) marks += i == 0 ? "?" : ", ?";
    const std::string sql = std::string("SELECT ") + column + " AS v FROM nb_attachments WHERE " +
                            column + " IN (" + marks + ")";
    auto rows = db.GetAllPrepared(sql, args);
    if (!rows) return rows.error();
    for (const Row& row : *rows) named.insert(AsString(Col(row, "v")));
  }
  return named;
}

// Removes the file when no row names it, deciding under the locks a row write naming it takes.
Result<bool> removeIfUnnamed(Database& db, const attachdrv::LocalStoredFile& file,
                             int64_t modified_before) {
  bool removed = false;
  Error failed = db.WithTx([&](Tx& tx) -> Error {
    removed = false;
    auto naming = lockRowNamingStored(tx, file.storage_path, file.public_url);
    if (!naming) return naming.error();
    if (*naming > 0) return {};
    auto gone = attachdrv::RemoveLocalFileWrittenBefore(file.disk_path, modified_before);
    if (!gone) return gone.error();
    removed = *gone;
    return {};
  });
  if (failed) return failed;
  return removed;
}

}  // namespace

int removeUnnamedLocalFiles(int64_t modified_before, int limit) {
  auto db = DB();
  if (!db || limit < 1) return 0;
  int removed = 0;
  bool stopped = false;
  std::vector<attachdrv::LocalStoredFile> batch;
  // Decides the batch; false ends the walk.
  auto settle = [&]() -> bool {
    auto named = namedAddresses(*db, batch);
    if (!named) {
      logf("[attach-gc] stored files without a row not looked for: {}", named.error().message());
      return false;
    }
    for (const auto& file : batch) {
      if (named->contains(file.storage_path) || named->contains(file.public_url)) continue;
      auto gone = removeIfUnnamed(*db, file, modified_before);
      if (!gone) {
        logf("[attach-gc] stored file {} stays: {}", file.disk_path, gone.error().message());
      } else if (*gone && ++removed >= limit) {
        return false;
      }
    }
    batch.clear();
    return true;
  };
  attachdrv::ForEachLocalStoredFile(modified_before, [&](const attachdrv::LocalStoredFile& file) {
    batch.push_back(file);
    if (batch.size() < kBatch) return true;
    stopped = !settle();
    return !stopped;
  });
  if (!stopped && !batch.empty()) settle();
  return removed;
}

}  // namespace nb
