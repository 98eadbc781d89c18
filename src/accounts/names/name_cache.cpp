#include "accounts/names/name_cache.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "core/db/database.h"
#include "core/web/clock.h"

namespace nb {
namespace {

using Clock = std::chrono::steady_clock;

// Reads of the names not kept go in batches of a few fixed sizes, so each connection prepares at
// most one statement per size.
constexpr size_t kLargestBatch = 256;
// Past this many members the whole store starts again: it only has to hold the authors that
// the busy threads of the moment show.
constexpr size_t kMostKept = 20000;

struct KeptNames {
  MemberNames names;
  Clock::time_point read_at;
};

class NameStore {
 public:
  // The kept names of `ids` go to `found`; the ids that need a read are returned. `generation`
  // is the store's generation at this moment: names read afterwards may be stored only while
  // it holds, so that a read that crossed a change never brings the old names back.
  std::vector<int64_t> take(const std::shared_ptr<Database>& db, const std::vector<int64_t>& ids,
                            MemberNameMap& found, uint64_t& generation) {
    std::vector<int64_t> missing;
    {
      std::shared_lock lock(mu_);
      if (owner_.lock() == db) {
        generation = generation_;
        const Clock::time_point oldest = steadyNow() - kMemberNamesLifetime;
        for (int64_t id : ids) {
          auto it = kept_.find(id);
          if (it != kept_.end() && it->second.read_at > oldest) {
            found.emplace(id, it->second.names);
          } else {
            missing.push_back(id);
          }
        }
        return missing;
      }
    }
    // Another database handle (a new configuration, or a test's own database): what is kept
    // belongs to the old one.
    std::unique_lock lock(mu_);
    if (owner_.lock() != db) {
      kept_.clear();
      owner_ = db;
      ++generation_;
    }
    generation = generation_;
    return ids;
  }

  void store(const std::shared_ptr<Database>& db, uint64_t generation,
             const MemberNameMap& read) {
    std::unique_lock lock(mu_);
    if (generation != generation_ || owner_.lock() != db) return;
    if (kept_.size() + read.size() > kMostKept) kept_.clear();
    const Clock::time_point now = steadyNow();
    for (const auto& [id, names] : read) kept_[id] = KeptNames{names, now};
  }

  void forget(int64_t id) {
    std::unique_lock lock(mu_);
    kept_.erase(id);
    ++generation_;
  }

 private:
  std::shared_mutex mu_;
  std::weak_ptr<Database> owner_;
  uint64_t generation_ = 0;
  std::unordered_map<int64_t, KeptNames> kept_;
};

NameStore& nameStore() {
  static NameStore* store = new NameStore();  // lives for the whole process
  return *store;
}

size_t batchSize(size_t wanted) {
  size_t size = 1;
  while (size < wanted && size < kLargestBatch) size *= 2;
  return size;
}

std::string namesQuery(size_t count) {
  std::string sql = "SELECT id, username, display_name, profile_slug FROM nb_users WHERE id IN (";
  for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  return sql;
}

Error readNames(Database& db, const std::vector<int64_t>& ids, MemberNameMap& read) {
  for (size_t start = 0; start < ids.size(); start += kLargestBatch) {
    const size_t count = std::min(kLargestBatch, ids.size() - start);
    const size_t size = batchSize(count);
    Args args;
    args.reserve(size);
    for (size_t i = 0; i < size; ++i) args.emplace_back(ids[start + std::min(i, count - 1)]);
    Result<Rows> rows = db.GetAllPrepared(namesQuery(size), args);
    if (!rows) return rows.error();
    for (const Row& row : *rows) {
      read[AsInt64(Col(row, "id"))] = MemberNames{AsString(Col(row, "username")),
                                                  AsString(Col(row, "display_name")),
                                                  AsString(Col(row, "profile_slug"))};
    }
  }
  return {};
}

}  // namespace

Result<MemberNameMap> memberNames(const std::vector<int64_t>& user_ids) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  std::vector<int64_t> ids = user_ids;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  MemberNameMap found;
  uint64_t generation = 0;
  const std::vector<int64_t> missing = nameStore().take(db, ids, found, generation);
  if (missing.empty()) return found;
  MemberNameMap read;
  if (Error error = readNames(*db, missing, read)) return error;
  nameStore().store(db, generation, read);
  found.merge(read);
  return found;
}

void forgetMemberNames(int64_t user_id) { nameStore().forget(user_id); }

}  // namespace nb
