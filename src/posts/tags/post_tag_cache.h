#pragma once
// The tags of the posts thread pages showed lately, so that a thread view reads none. A post's
// tags change only through writes that forget them (forgetPostTags, forgetAllPostTags); a copy
// is also dropped after a lifetime, for changes made outside the server, and all copies go when
// the database handle changes or too many posts are kept.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "core/db/database.h"

namespace nb {

class PostTagCache {
 public:
  static constexpr size_t kMaxPosts = 50'000;
  static constexpr std::chrono::minutes kLifetime{10};

  // The post's tags when kept, fresh and read through `db`; else nothing, and `generation` is
  // what a read started now must carry to be kept.
  std::optional<Rows> fresh(const std::shared_ptr<Database>& db, int64_t post_id,
                            uint64_t& generation) const;
  // Keeps the tags unless a forget came after `generation` was taken.
  void store(const std::shared_ptr<Database>& db, uint64_t generation, int64_t post_id, Rows tags);
  void forget(int64_t post_id);
  void forgetAll();

 private:
  struct Kept {
    Rows tags;
    std::chrono::steady_clock::time_point read_at;
  };
  mutable std::shared_mutex mu_;
  std::weak_ptr<Database> source_;
  uint64_t generation_ = 0;
  std::unordered_map<int64_t, Kept> posts_;
};

PostTagCache& postTagCache();

}  // namespace nb
