#include "site/caches/public_caches.h"

#include <mutex>
#include <shared_mutex>

#include "core/db/read_cache.h"
#include "core/db/subscription_changes.h"
#include "core/web/clock.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"

namespace nb {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLifetime{45};

// One cached result; a result computed while a statement failed is never stored. A fill runs
// its query with no lock held; when two requests fill at once, the one that stores last wins.
template <typename T>
class TimedCache {
 public:
  std::optional<T> fresh() const {
    std::shared_lock lock(mu_);
    if (!filled_at_ || steadyNow() - *filled_at_ >= kLifetime) return std::nullopt;
    return value_;
  }
  void store(T value) {
    std::unique_lock lock(mu_);
    value_ = std::move(value);
    filled_at_ = steadyNow();
  }
  void drop() {
    std::unique_lock lock(mu_);
    value_ = T{};
    filled_at_.reset();
  }

 private:
  mutable std::shared_mutex mu_;
  std::optional<Clock::time_point> filled_at_;
  T value_{};
};

TimedCache<Rows>& navCache() {
  static TimedCache<Rows> cache;
  return cache;
}

TimedCache<FeedAside>& feedAsideCache() {
  static TimedCache<FeedAside> cache;
  return cache;
}

TimedCache<std::optional<Row>>& stickyCache() {
  static TimedCache<std::optional<Row>> cache;
  return cache;
}

Rows queryNavRows(Database& db) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT id, nav_key, title, url, target, icon FROM nb_nav_items WHERE status = 1 "
      "ORDER BY sort_order ASC, id ASC");
  return rows ? std::move(*rows) : Rows{};
}

FeedAside queryFeedAside(Database& db, int64_t since) {
  FeedAside aside;
  Result<Rows> boards = db.GetAllPrepared(
      "SELECT b.slug, b.name, COUNT(p.id) AS post_n FROM nb_boards b "
      "LEFT JOIN nb_posts p ON p.board_id = b.id AND p.status = 1 AND p.created_at >= ? "
      "WHERE b.status = 1 GROUP BY b.id, b.slug, b.name, b.sort_order "
      "ORDER BY post_n DESC, b.sort_order ASC, b.id ASC LIMIT 8",
      {since});
  if (!boards) return aside;
  Result<Rows> categories = db.GetAllPrepared(
      "SELECT slug, name FROM nb_categories WHERE status = 1 ORDER BY sort_order, id LIMIT 12");
  if (!categories) return aside;  // a failed fill shows an empty panel, not half of one
  aside.boards = std::move(*boards);
  aside.categories = std::move(*categories);
  return aside;
}

// The counts with the handle they were read through. Once they are older than the lifetime,
// the first request to notice counts again while the others go on with the old counts, so that
// the count (a scan of every live post's index entry) never runs on all workers at once.
class BoardCountCache {
 public:
  struct Counts {
    std::weak_ptr<Database> source;
    uint64_t generation = 0;  // livePostsGeneration() before the count
    BoardPostCounts counts;
  };

  // The counts to use, or nothing when this request has to count: there are none, they were
  // dropped, the live posts changed since they were counted (`changes` is the
  // livePostsGeneration() of now), or they are old and no other request is counting yet.
  std::optional<Counts> usable(uint64_t changes) {
    std::unique_lock lock(mu_);
    if (!filled_at_ || value_.generation != changes) return std::nullopt;
    if (steadyNow() - *filled_at_ < kLifetime || refreshing_) return value_;
    refreshing_ = true;
    return std::nullopt;
  }

  void store(Counts value) {
    std::unique_lock lock(mu_);
    value_ = std::move(value);
    filled_at_ = steadyNow();
    refreshing_ = false;
  }

  // A count that failed: the next request tries again.
  void refreshFailed() {
    std::unique_lock lock(mu_);
    refreshing_ = false;
  }

  void drop() {
    std::unique_lock lock(mu_);
    value_ = Counts{};
    filled_at_.reset();
    refreshing_ = false;
  }

 private:
  std::mutex mu_;
  std::optional<Clock::time_point> filled_at_;
  bool refreshing_ = false;
  Counts value_;
};

BoardCountCache& boardCountCache() {
  static BoardCountCache cache;
  return cache;
}

bool sameHandle(const std::weak_ptr<Database>& a, const std::shared_ptr<Database>& b) {
  return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

BoardPostCounts queryBoardPostCounts(Database& db) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT board_id, COUNT(*) AS n FROM nb_posts WHERE status = 1 GROUP BY board_id");
  BoardPostCounts counts;
  if (!rows) return counts;
  for (const Row& row : *rows) counts[AsInt64(Col(row, "board_id"))] = AsInt64(Col(row, "n"));
  return counts;
}

std::optional<Row> queryStickyAnnounce(Database& db) {
  Result<std::optional<Row>> row = db.GetRowPrepared(
      "SELECT id, title FROM nb_announcements WHERE status = 1 AND sticky = 1 "
      "ORDER BY id DESC LIMIT 1");
  return row ? std::move(*row) : std::nullopt;
}

// One value per board, kept for the public caches' lifetime.
template <typename T>
class PerBoardCache : public ReadCache<T> {
 public:
  PerBoardCache() : ReadCache<T>(kLifetime) {}
  void drop() { this->forgetAll(); }
};

PerBoardCache<ModeratorIDs>& boardModeratorCache() {
  static auto* cache = new PerBoardCache<ModeratorIDs>();  // lives for the whole process
  return *cache;
}

struct HotPosts {
  int64_t count = 0;        // how many were asked for
  uint64_t generation = 0;  // livePostsGeneration() before the read
  Rows rows;
};

PerBoardCache<HotPosts>& boardHotPostCache() {
  static auto* cache = new PerBoardCache<HotPosts>();  // lives for the whole process
  return *cache;
}

struct RecentCount {
  std::vector<int64_t> board_ids;  // what was counted
  uint64_t generation = 0;         // livePostsGeneration() before the count
  int64_t posts = 0;
};

PerBoardCache<RecentCount>& categoryRecentCountCache() {
  static auto* cache = new PerBoardCache<RecentCount>();  // lives for the whole process
  return *cache;
}

struct SubscriptionCounts {
  std::vector<int64_t> board_ids;  // what was counted
  uint64_t generation = 0;         // subscriptionsGeneration() before the count
  BoardSubscriptionCounts counts;
};

PerBoardCache<SubscriptionCounts>& categorySubscriptionCache() {
  static auto* cache = new PerBoardCache<SubscriptionCounts>();  // lives for the whole process
  return *cache;
}

std::string boardIDList(const std::vector<int64_t>& board_ids, Args& args) {
  std::string list;
  for (int64_t id : board_ids) {
    list += args.empty() ? "?" : ",?";
    args.push_back(id);
  }
  return list;
}

// Each board's run of the board_id key, counted in key order: no temporary table.
Result<Rows> countSubscriptions(Database& db, const std::vector<int64_t>& board_ids) {
  Args args;
  const std::string list = boardIDList(board_ids, args);
  return db.GetAllPrepared(
      "SELECT board_id, COUNT(*) AS n FROM nb_subscriptions WHERE board_id IN (" + list +
          ") GROUP BY board_id",
      args);
}

// Naming the boards lets the count read only the recent entries of each board's
// (board_id, status, created_at) key, where a join would read all of a board's posts.
Result<Value> countRecentPosts(Database& db, const std::vector<int64_t>& board_ids, int64_t since) {
  Args args;
  const std::string sql = "SELECT COUNT(*) FROM nb_posts WHERE board_id IN (" +
                          boardIDList(board_ids, args) + ") AND status=1 AND created_at>=?";
  args.push_back(since);
  return db.GetOnePrepared(sql, args);
}

class PinnedListCache {
 public:
  std::optional<Rows> fresh(PinnedList list, const std::shared_ptr<Database>& db,
                            uint64_t generation, int64_t limit) {
    std::lock_guard lock(mu_);
    const Kept& kept = lists_[index(list)];
    if (!kept.read_at || kept.generation != generation || kept.limit != limit ||
        !sameHandle(kept.source, db) || steadyNow() - *kept.read_at >= kLifetime) {
      return std::nullopt;
    }
    return kept.rows;
  }

  void store(PinnedList list, const std::shared_ptr<Database>& db, uint64_t generation,
             int64_t limit, Rows rows) {
    std::lock_guard lock(mu_);
    lists_[index(list)] = Kept{db, generation, limit, steadyNow(), std::move(rows)};
  }

 private:
  struct Kept {
    std::weak_ptr<Database> source;
    uint64_t generation = 0;
    int64_t limit = 0;
    std::optional<Clock::time_point> read_at;
    Rows rows;
  };
  static size_t index(PinnedList list) { return list == PinnedList::kFeatured ? 0 : 1; }

  std::mutex mu_;
  Kept lists_[2];
};

PinnedListCache& pinnedListCache() {
  static auto* cache = new PinnedListCache();  // lives for the whole process
  return *cache;
}

}  // namespace

Rows cachedPinnedList(PinnedList list, int64_t limit, const PinnedListRead& read) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  // Taken before the read: a change committed while it runs leaves the copy unused.
  const uint64_t generation = pinnedListsGeneration();
  if (std::optional<Rows> rows = pinnedListCache().fresh(list, db, generation, limit)) {
    return std::move(*rows);
  }
  FailedStatementWatch watch;
  Result<Rows> rows = read(*db, limit);
  if (!rows) return {};
  if (watch.clean()) pinnedListCache().store(list, db, generation, limit, *rows);
  return std::move(*rows);
}

Rows cachedNavRows() {
  if (std::optional<Rows> rows = navCache().fresh()) return std::move(*rows);
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  FailedStatementWatch watch;
  Rows rows = queryNavRows(*db);
  if (watch.clean()) navCache().store(rows);
  return rows;
}

void InvalidatePublicNavCache() { navCache().drop(); }

FeedAside cachedFeedAside(int64_t since) {
  if (std::optional<FeedAside> aside = feedAsideCache().fresh()) return std::move(*aside);
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  FailedStatementWatch watch;
  FeedAside aside = queryFeedAside(*db, since);
  if (watch.clean()) feedAsideCache().store(aside);
  return aside;
}

void InvalidateFeedAsideCache() { feedAsideCache().drop(); }

std::optional<Row> cachedStickyAnnounce() {
  if (std::optional<std::optional<Row>> row = stickyCache().fresh()) return std::move(*row);
  std::shared_ptr<Database> db = DB();
  if (!db) return std::nullopt;
  FailedStatementWatch watch;
  std::optional<Row> row = queryStickyAnnounce(*db);
  if (watch.clean()) stickyCache().store(row);
  return row;
}

void InvalidateStickyAnnounceCache() { stickyCache().drop(); }

BoardPostCounts cachedBoardPostCounts() {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  // Taken before the count: a change committed while it runs leaves the copy unused.
  const uint64_t changes = livePostsGeneration();
  std::optional<BoardCountCache::Counts> cached = boardCountCache().usable(changes);
  if (cached && sameHandle(cached->source, db)) return std::move(cached->counts);
  FailedStatementWatch watch;
  BoardCountCache::Counts fresh;
  try {
    fresh = {db, changes, queryBoardPostCounts(*db)};
  } catch (...) {
    boardCountCache().refreshFailed();  // or no request would ever count again
    throw;
  }
  if (watch.clean()) {
    boardCountCache().store(fresh);
  } else {
    boardCountCache().refreshFailed();
  }
  return std::move(fresh.counts);
}

void InvalidateBoardPostCountCache() { boardCountCache().drop(); }

ModeratorIDs cachedBoardModeratorIDs(int64_t board_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  uint64_t generation = 0;
  if (std::optional<ModeratorIDs> ids = boardModeratorCache().fresh(db, board_id, generation)) {
    return std::move(*ids);
  }
  Result<Rows> rows =
      db->GetAllPrepared("SELECT user_id FROM nb_board_mods WHERE board_id = ?", {board_id});
  if (!rows) return {};
  ModeratorIDs ids;
  for (const Row& row : *rows) ids.insert(AsInt64(Col(row, "user_id")));
  boardModeratorCache().store(db, generation, board_id, ids);
  return ids;
}

void InvalidateBoardModeratorCache() { boardModeratorCache().drop(); }

Rows cachedBoardHotPosts(int64_t board_id, int64_t count) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  // Taken before the read: a change committed while it runs leaves the copy unused.
  const uint64_t changes = livePostsGeneration();
  uint64_t generation = 0;
  std::optional<HotPosts> kept = boardHotPostCache().fresh(db, board_id, generation);
  if (kept && kept->count == count && kept->generation == changes) return std::move(kept->rows);
  Result<Rows> rows = db->GetAllPrepared(
      "SELECT id, title, slug, score, comment_count, user_id FROM nb_posts "
      "WHERE board_id = ? AND status = 1 ORDER BY hot_score DESC, id DESC LIMIT ?",
      {board_id, count});
  if (!rows) return {};
  boardHotPostCache().store(db, generation, board_id, HotPosts{count, changes, *rows});
  return std::move(*rows);
}

void InvalidateBoardHotPostCache() { boardHotPostCache().drop(); }

int64_t cachedCategoryRecentPostCount(int64_t category_id, const std::vector<int64_t>& board_ids,
                                      int64_t since) {
  std::shared_ptr<Database> db = DB();
  if (!db || board_ids.empty()) return 0;
  const uint64_t changes = livePostsGeneration();  // taken before the count, as above
  uint64_t generation = 0;
  std::optional<RecentCount> kept = categoryRecentCountCache().fresh(db, category_id, generation);
  if (kept && kept->board_ids == board_ids && kept->generation == changes) return kept->posts;
  Result<Value> n = countRecentPosts(*db, board_ids, since);
  if (!n) return 0;
  const int64_t posts = AsInt64(*n);
  categoryRecentCountCache().store(db, generation, category_id, RecentCount{board_ids, changes, posts});
  return posts;
}

BoardSubscriptionCounts cachedCategorySubscriptionCounts(int64_t category_id,
                                                         const std::vector<int64_t>& board_ids) {
  std::shared_ptr<Database> db = DB();
  if (!db || board_ids.empty()) return {};
  // Taken before the count: a change committed while it runs leaves the copy unused.
  const uint64_t changes = subscriptionsGeneration();
  uint64_t generation = 0;
  std::optional<SubscriptionCounts> kept =
      categorySubscriptionCache().fresh(db, category_id, generation);
  if (kept && kept->board_ids == board_ids && kept->generation == changes) {
    return std::move(kept->counts);
  }
  Result<Rows> rows = countSubscriptions(*db, board_ids);
  if (!rows) return {};
  BoardSubscriptionCounts counts;
  for (const Row& row : *rows) counts[AsInt64(Col(row, "board_id"))] = AsInt64(Col(row, "n"));
  categorySubscriptionCache().store(db, generation, category_id,
                                    SubscriptionCounts{board_ids, changes, counts});
  return counts;
}

}  // namespace nb
