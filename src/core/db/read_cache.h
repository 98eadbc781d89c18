#pragma once
// Values read from the database, one per id, kept for a lifetime with the handle they were read
// through: a value read through another handle is never given out, and a read that overlaps a
// forget is not kept, so a change made meanwhile is never hidden for a lifetime.
//   uint64_t generation = 0;
//   if (auto kept = cache.fresh(db, id, generation)) return *kept;
//   T value = read(...);
//   cache.store(db, generation, id, value);
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "core/db/database.h"
#include "core/web/clock.h"

namespace nb {

template <typename T>
class ReadCache {
 public:
  // max_entries: a store that finds this many kept drops them all first.
  explicit ReadCache(std::chrono::steady_clock::duration lifetime,
                     size_t max_entries = std::numeric_limits<size_t>::max())
      : lifetime_(lifetime), max_entries_(max_entries) {}

  // The id's value when kept, fresh and read through `db`; else nothing, and `generation` is
  // what a read started now must carry to be kept.
  std::optional<T> fresh(const std::shared_ptr<Database>& db, int64_t id,
                         uint64_t& generation) const {
    std::shared_lock lock(mu_);
    generation = generation_;
    if (!sameHandle(db)) return std::nullopt;
    auto it = values_.find(id);
    if (it == values_.end() || steadyNow() - it->second.read_at >= lifetime_) return std::nullopt;
    return it->second.value;
  }

  // Keeps the value unless a forget came after `generation` was taken.
  void store(const std::shared_ptr<Database>& db, uint64_t generation, int64_t id, T value) {
    std::unique_lock lock(mu_);
    if (generation != generation_) return;
    if (!sameHandle(db) || values_.size() >= max_entries_) {
      values_.clear();
      source_ = db;
    }
    values_[id] = Kept{std::move(value), steadyNow()};
  }

  void forget(int64_t id) {
    std::unique_lock lock(mu_);
    values_.erase(id);
    ++generation_;
  }

  void forgetAll() {
    std::unique_lock lock(mu_);
    values_.clear();
    ++generation_;
  }

 private:
  struct Kept {
    T value;
    std::chrono::steady_clock::time_point read_at;
  };

  bool sameHandle(const std::shared_ptr<Database>& db) const { return SameHandle(source_, db); }

  const std::chrono::steady_clock::duration lifetime_;
  const size_t max_entries_;
  mutable std::shared_mutex mu_;
  std::weak_ptr<Database> source_;
  uint64_t generation_ = 0;
  std::unordered_map<int64_t, Kept> values_;
};

}  // namespace nb
