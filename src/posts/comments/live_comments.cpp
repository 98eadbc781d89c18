#include "posts/comments/live_comments.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "attach/refs/attach_refs.h"
#include "core/web/clock.h"

namespace nb {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for a few hundred long threads; the thread kept longest goes first.
constexpr size_t kBudgetBytes = 64u << 20;
// A thread larger than this is read on every view rather than pushing out all the others.
constexpr size_t kLargestThread = kBudgetBytes / 8;
// What a column costs besides its text (the map's node and the value), roughly.
constexpr size_t kColumnBytes = 64;

size_t bytesOf(const Rows& rows) {
  size_t bytes = 0;
  for (const Row& row : rows) {
    for (const auto& column : row.items()) {
      bytes += kColumnBytes + column.key().size();
      if (column.value().is_string()) bytes += column.value().get_ref<const std::string&>().size();
    }
  }
  return bytes;
}

struct KeptThread {
  SharedRows rows;
  Clock::time_point read_at;
  size_t bytes = 0;
  uint64_t fill = 0;  // which store() put it here
};

class LiveCommentStore {
 public:
  // The post's comments when kept and fresh, else null. `generation` is the store's generation
  // at this moment: comments read afterwards may be stored only while it holds, so that a read
  // that crossed a write never brings the old comments back.
  SharedRows take(const std::shared_ptr<Database>& db, int64_t post_id, uint64_t& generation) {
    {
      std::shared_lock lock(mu_);
      if (owner_.lock() == db) {
        generation = generation_;
        auto it = kept_.find(post_id);
        if (it == kept_.end() || steadyNow() - it->second.read_at >= kLiveCommentsLifetime) {
          return nullptr;
        }
        return it->second.rows;
      }
    }
    // Another database handle (a new configuration, or a test's own database): what is kept
    // belongs to the old one.
    std::unique_lock lock(mu_);
    if (owner_.lock() != db) {
      clearLocked();
      owner_ = db;
      ++generation_;
    }
    generation = generation_;
    return nullptr;
  }

  void store(const std::shared_ptr<Database>& db, uint64_t generation, int64_t post_id,
             SharedRows rows) {
    const size_t bytes = bytesOf(*rows);
    if (bytes > kLargestThread) return;
    std::unique_lock lock(mu_);
    if (generation != generation_ || owner_.lock() != db) return;
    dropLocked(post_id);
    for (const Row& row : *rows) post_of_comment_[AsInt64(Col(row, "id"))] = post_id;
    kept_[post_id] = KeptThread{std::move(rows), steadyNow(), bytes, ++fills_};
    order_.emplace_back(post_id, fills_);
    bytes_ += bytes;
    while (bytes_ > kBudgetBytes && !order_.empty()) {
      const auto [oldest, fill] = order_.front();
      order_.pop_front();
      auto it = kept_.find(oldest);
      if (it != kept_.end() && it->second.fill == fill) dropLocked(oldest);
    }
    if (order_.size() > 2 * kept_.size() + 64) compactOrderLocked();
  }

  void forgetPost(int64_t post_id) {
    std::unique_lock lock(mu_);
    dropLocked(post_id);
    ++generation_;
  }

  void forgetComment(int64_t comment_id) {
    std::unique_lock lock(mu_);
    auto it = post_of_comment_.find(comment_id);
    if (it != post_of_comment_.end()) dropLocked(it->second);
    ++generation_;
  }

 private:
  void dropLocked(int64_t post_id) {
    auto it = kept_.find(post_id);
    if (it == kept_.end()) return;
    for (const Row& row : *it->second.rows) post_of_comment_.erase(AsInt64(Col(row, "id")));
    bytes_ -= it->second.bytes;
    kept_.erase(it);
  }

  void clearLocked() {
    kept_.clear();
    post_of_comment_.clear();
    order_.clear();
    bytes_ = 0;
  }

  // Threads forgotten and read again leave their old places in the queue behind.
  void compactOrderLocked() {
    std::deque<std::pair<int64_t, uint64_t>> live;
    for (const auto& [post_id, fill] : order_) {
      auto it = kept_.find(post_id);
      if (it != kept_.end() && it->second.fill == fill) live.emplace_back(post_id, fill);
    }
    order_ = std::move(live);
  }

  std::shared_mutex mu_;
  std::weak_ptr<Database> owner_;
  uint64_t generation_ = 0;
  uint64_t fills_ = 0;
  std::unordered_map<int64_t, KeptThread> kept_;         // by post id
  std::unordered_map<int64_t, int64_t> post_of_comment_;  // comment id -> post id, kept ones
  std::deque<std::pair<int64_t, uint64_t>> order_;        // (post id, fill), oldest first
  size_t bytes_ = 0;
};

LiveCommentStore& liveCommentStore() {
  static auto* store = new LiveCommentStore();  // lives for the whole process
  return *store;
}

void forgetHealedComment(int64_t comment_id) { liveCommentStore().forgetComment(comment_id); }

// Healing rewrites comment bodies from the attachment layer below, which cannot call up here;
// this cache tells it, as the program starts, whom to tell.
const bool kHearsOfHealedComments = (setHealedCommentListener(&forgetHealedComment), true);

}  // namespace

Result<SharedRows> liveCommentsOf(int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  uint64_t generation = 0;
  if (SharedRows kept = liveCommentStore().take(db, post_id, generation)) return kept;
  Result<Rows> rows = db->GetAllPrepared(
      "SELECT * FROM nb_comments WHERE post_id=? AND status=1 ORDER BY id", {post_id});
  if (!rows) return rows.error();
  auto read = std::make_shared<const Rows>(std::move(*rows));
  liveCommentStore().store(db, generation, post_id, read);
  return SharedRows(read);
}

void forgetLiveComments(int64_t post_id) { liveCommentStore().forgetPost(post_id); }

void forgetLiveCommentsAround(int64_t comment_id) {
  liveCommentStore().forgetComment(comment_id);
}

}  // namespace nb
