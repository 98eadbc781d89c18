#pragma once
// The tags of the posts pages showed lately, so that a view reads none. A post's tags change
// only through writes that forget them (forgetPostTags, forgetAllPostTags); a copy is also
// dropped after a lifetime, for changes made outside the server, and all copies go when the
// database handle changes or too many posts are kept.
#include <chrono>

#include "core/db/database.h"
#include "core/db/read_cache.h"

namespace nb {

class PostTagCache : public ReadCache<Rows> {
 public:
  static constexpr size_t kMaxPosts = 50'000;
  static constexpr std::chrono::minutes kLifetime{10};

  PostTagCache() : ReadCache<Rows>(kLifetime, kMaxPosts) {}
};

PostTagCache& postTagCache();

}  // namespace nb
