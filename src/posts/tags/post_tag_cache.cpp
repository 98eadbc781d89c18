#include "posts/tags/post_tag_cache.h"

#include <mutex>

#include "core/web/clock.h"
#include "posts/tags/tags.h"

namespace nb {
namespace {

bool sameHandle(const std::weak_ptr<Database>& a, const std::shared_ptr<Database>& b) {
  return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::optional<Rows> PostTagCache::fresh(const std::shared_ptr<Database>& db, int64_t post_id,
                                        uint64_t& generation) const {
  std::shared_lock lock(mu_);
  generation = generation_;
  if (!sameHandle(source_, db)) return std::nullopt;
  auto it = posts_.find(post_id);
  if (it == posts_.end() || steadyNow() - it->second.read_at >= kLifetime) return std::nullopt;
  return it->second.tags;
}

void PostTagCache::store(const std::shared_ptr<Database>& db, uint64_t generation, int64_t post_id,
                         Rows tags) {
  std::unique_lock lock(mu_);
  if (generation != generation_) return;
  if (!sameHandle(source_, db) || posts_.size() >= kMaxPosts) {
    posts_.clear();
    source_ = db;
  }
  posts_[post_id] = Kept{std::move(tags), steadyNow()};
}

void PostTagCache::forget(int64_t post_id) {
  std::unique_lock lock(mu_);
  posts_.erase(post_id);
  ++generation_;
}

void PostTagCache::forgetAll() {
  std::unique_lock lock(mu_);
  posts_.clear();
  ++generation_;
}

PostTagCache& postTagCache() {
  static auto* cache = new PostTagCache();  // lives for the whole process
  return *cache;
}

void forgetPostTags(int64_t post_id) { postTagCache().forget(post_id); }

void forgetAllPostTags() { postTagCache().forgetAll(); }

}  // namespace nb
