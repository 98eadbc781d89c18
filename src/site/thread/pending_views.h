#pragma once
// Thread views waiting in memory for the background writer. A view is never written in its
// reader's request: writing it could wait on a lock (a member's transaction on the post's row,
// a backup's read lock) and hold the reader with it.
//
// Memory also remembers who was counted lately, so that a viewer's next views within the window
// queue nothing; the database's de-duplication row stays the rule, memory only spares it work.
// Both are bounded: beyond the pending bound a view is dropped (and counted), beyond the
// remembered bound a viewer is not remembered and the database decides alone.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/database.h"

namespace nb {

struct PendingView {
  std::string viewer_key;
  int64_t at = 0;
};

struct PostViewBatch {
  int64_t post_id = 0;
  std::vector<PendingView> views;
};

class PendingViews {
 public:
  PendingViews(size_t max_pending, size_t max_remembered, int64_t window_seconds)
      : max_pending_(max_pending), max_remembered_(max_remembered), window_(window_seconds) {}

  enum class Added { kQueued, kRecent, kFull };
  // Everything held belongs to one database handle: another handle starts afresh.
  Added add(const std::shared_ptr<Database>& db, int64_t post_id, const std::string& viewer_key,
            int64_t now_sec);

  // Up to `max_views` views of the post that has waited longest.
  std::optional<PostViewBatch> takeNext(const std::shared_ptr<Database>& db, size_t max_views);
  // The batch was written; `counted[i]` says whether the database counted its i-th view. One it
  // did not count (a viewer counted earlier) is forgotten, so that the database decides again.
  void written(const PostViewBatch& batch, const std::vector<bool>& counted);
  // The batch could not be written: it waits again, behind the posts waiting now.
  void putBack(PostViewBatch batch);
  void forgetExpired(int64_t now_sec);

  // The views dropped since the last call.
  uint64_t takeDropped();
  size_t postsWaiting() const;

 private:
  void bindLocked(const std::shared_ptr<Database>& db);
  static std::string keyOf(int64_t post_id, const std::string& viewer_key);

  const size_t max_pending_;
  const size_t max_remembered_;
  const int64_t window_;
  mutable std::mutex mutex_;
  std::weak_ptr<Database> owner_;
  std::unordered_map<std::string, int64_t> remembered_;  // viewer of a post: when counted
  std::unordered_map<int64_t, std::vector<PendingView>> by_post_;
  std::deque<int64_t> order_;  // posts with views waiting, longest waiting first
  size_t pending_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace nb
