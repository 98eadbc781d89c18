/*
 * Queues post views in memory so that they can be written in batches, with one mutex guarding all
 * state. add() refuses repeats within the window, and takeNext() hands out one post's views at a
 * time. Whoever takes a batch must finish with written() or putBack(), because its views stay in
 * the pending count until written() is called.
 */
#include "site/thread/pending_views.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace nb {

std::string PendingViews::keyOf(int64_t post_id, const std::string& viewer_key) {
  return std::to_string(post_id) + "|" + viewer_key;
}

// Call with mutex_ held. Views and memories belong to one database, so a change of database
// discards them all.
void PendingViews::bindLocked(const std::shared_ptr<Database>& db) {
  if (owner_.lock() == db) return;
  owner_ = db;
  remembered_.clear();
  by_post_.clear();
  order_.clear();
  pending_ = 0;
}

PendingViews::Added PendingViews::add(const std::shared_ptr<Database>& db, int64_t post_id,
                                      const std::string& viewer_key, int64_t now_sec) {
  std::lock_guard lock(mutex_);
  bindLocked(db);
  const std::string key = keyOf(post_id, viewer_key);
  auto seen = remembered_.find(key);
  // A time in the future counts as recent, as in the database's rule.
  if (seen != remembered_.end() && now_sec - seen->second < window_) return Added::kRecent;
  // Tested after the repeat check, so a recent viewer is not counted as dropped when the queue is
  // full.
  if (pending_ >= max_pending_) {
    ++dropped_;
    return Added::kFull;
  }
  if (seen != remembered_.end()) {
    // When the memory is full, a new viewer's view is still queued but not remembered, so a repeat
    // would be queued too.
    seen->second = now_sec;
  } else if (remembered_.size() < max_remembered_) {
    remembered_.emplace(key, now_sec);
  }
  auto [views, first] = by_post_.try_emplace(post_id);
  if (first) order_.push_back(post_id);
  views->second.push_back({viewer_key, now_sec});
  ++pending_;
  return Added::kQueued;
}

std::optional<PostViewBatch> PendingViews::takeNext(const std::shared_ptr<Database>& db,
                                                    size_t max_views) {
  std::lock_guard lock(mutex_);
  bindLocked(db);
  if (order_.empty()) return std::nullopt;
  PostViewBatch batch;
  batch.post_id = order_.front();
  order_.pop_front();
  auto waiting = by_post_.find(batch.post_id);
  std::vector<PendingView>& views = waiting->second;
  if (views.size() <= max_views) {
    batch.views = std::move(views);
    by_post_.erase(waiting);
  } else {
    const auto cut = views.begin() + static_cast<std::ptrdiff_t>(max_views);
    batch.views.assign(std::make_move_iterator(views.begin()), std::make_move_iterator(cut));
    views.erase(views.begin(), cut);
    // The rest goes to the back, so a busy post cannot hold up the others: 250 views with a limit
    // of 100 leave as 100, 100 and 50.
    order_.push_back(batch.post_id);
  }
  return batch;
}

void PendingViews::written(const PostViewBatch& batch, const std::vector<bool>& counted) {
  std::lock_guard lock(mutex_);
  // The minimum keeps the unsigned count from wrapping if bindLocked reset it while the batch was
  // out.
  pending_ -= std::min(pending_, batch.views.size());
  for (size_t i = 0; i < batch.views.size(); ++i) {
    if (i < counted.size() && counted[i]) continue;
    const PendingView& view = batch.views[i];
    auto seen = remembered_.find(keyOf(batch.post_id, view.viewer_key));
    // An uncounted view is forgotten so that the viewer can be queued again, unless a later add()
    // has stored a newer time.
    if (seen != remembered_.end() && seen->second == view.at) remembered_.erase(seen);
  }
}

// The pending count stays as it is, since takeNext() did not lower it.
void PendingViews::putBack(PostViewBatch batch) {
  std::lock_guard lock(mutex_);
  auto [views, first] = by_post_.try_emplace(batch.post_id);
  if (first) order_.push_back(batch.post_id);
  // Older than anything that came in meanwhile: they go first within their post.
  views->second.insert(views->second.begin(), std::make_move_iterator(batch.views.begin()),
                       std::make_move_iterator(batch.views.end()));
}

void PendingViews::forgetExpired(int64_t now_sec) {
  std::lock_guard lock(mutex_);
  std::erase_if(remembered_,
                [&](const auto& entry) { return now_sec - entry.second >= window_; });
}

uint64_t PendingViews::takeDropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(dropped_, 0);
}

size_t PendingViews::postsWaiting() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace nb
