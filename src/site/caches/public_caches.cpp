#include "site/caches/public_caches.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/db/kept_copy.h"
#include "core/db/subscription_changes.h"
#include "core/web/clock.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"

namespace nb {
namespace {

constexpr std::chrono::seconds kLifetime{45};

// What the console drops, and what no noted change makes out of date.
constexpr CopyWant kOnlyAged{};

// A category's copy is kept for the boards it was counted over.
using CategoryBoards = std::pair<int64_t, std::vector<int64_t>>;

// Each copy lives for the whole process.
KeptCopy<Rows>& navCopy() {
  static auto* copy = new KeptCopy<Rows>(kLifetime);
  return *copy;
}

KeptCopy<FeedAside>& feedAsideCopy() {
  static auto* copy = new KeptCopy<FeedAside>(kLifetime);
  return *copy;
}

KeptCopy<std::optional<Row>>& stickyCopy() {
  static auto* copy = new KeptCopy<std::optional<Row>>(kLifetime);
  return *copy;
}

KeptCopy<BoardPostCounts>& boardCountCopy() {
  static auto* copy = new KeptCopy<BoardPostCounts>(kLifetime);
  return *copy;
}

KeptCopies<int64_t, ModeratorIDs>& boardModeratorCopies() {
  static auto* copies = new KeptCopies<int64_t, ModeratorIDs>(kLifetime);
  return *copies;
}

// By board and how many were asked for.
KeptCopies<std::pair<int64_t, int64_t>, Rows>& boardHotPostCopies() {
  static auto* copies = new KeptCopies<std::pair<int64_t, int64_t>, Rows>(kLifetime);
  return *copies;
}

// By list and limit.
KeptCopies<std::pair<PinnedList, int64_t>, Rows>& pinnedListCopies() {
  static auto* copies = new KeptCopies<std::pair<PinnedList, int64_t>, Rows>(kLifetime);
  return *copies;
}

KeptCopies<CategoryBoards, int64_t>& categoryRecentCountCopies() {
  static auto* copies = new KeptCopies<CategoryBoards, int64_t>(kLifetime);
  return *copies;
}

KeptCopies<CategoryBoards, BoardSubscriptionCounts>& categorySubscriptionCopies() {
  static auto* copies = new KeptCopies<CategoryBoards, BoardSubscriptionCounts>(kLifetime);
  return *copies;
}

std::optional<Rows> readNavRows(Database& db) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT id, nav_key, title, url, target, icon FROM nb_nav_items WHERE status = 1 "
      "ORDER BY sort_order ASC, id ASC");
  if (!rows) return std::nullopt;
  return std::move(*rows);
}

// A failed read shows an empty panel, not half of one.
std::optional<FeedAside> readFeedAside(Database& db, int64_t since) {
  Result<Rows> boards = db.GetAllPrepared(
      "SELECT b.slug, b.name, COUNT(p.id) AS post_n FROM nb_boards b "
      "LEFT JOIN nb_posts p ON p.board_id = b.id AND p.status = 1 AND p.created_at >= ? "
      "WHERE b.status = 1 GROUP BY b.id, b.slug, b.name, b.sort_order "
      "ORDER BY post_n DESC, b.sort_order ASC, b.id ASC LIMIT 8",
      {since});
  if (!boards) return std::nullopt;
  Result<Rows> categories = db.GetAllPrepared(
      "SELECT slug, name FROM nb_categories WHERE status = 1 ORDER BY sort_order, id LIMIT 12");
  if (!categories) return std::nullopt;
  return FeedAside{std::move(*boards), std::move(*categories)};
}

std::optional<std::optional<Row>> readStickyAnnounce(Database& db) {
  Result<std::optional<Row>> row = db.GetRowPrepared(
      "SELECT id, title FROM nb_announcements WHERE status = 1 AND sticky = 1 "
      "ORDER BY id DESC LIMIT 1");
  if (!row) return std::nullopt;
  return std::move(*row);
}

// The counts are kept in two parts: each board's live posts up to an id, counted by the
// board's own live entries of the (board_id, status, ...) key (one GROUP BY over the posts would
// be planned on the status key and sort all live posts), and the live posts beyond it, read by
// the primary key. Publishing new posts changes only the second part, so a count after a publish
// reads the newest posts alone; a trash or a restore moves the first part by its post's board
// (livePostShiftsBetween); any other change of the live posts, another database handle or the
// copy's lifetime counts both again. The first part stops short of the newest ids, so that a
// post whose insert is still being committed falls in the second.
constexpr int64_t kNewestPostsSpan = 256;

struct EarlierCounts {
  std::mutex mu;  // guards the fields, never held while the database is read
  std::weak_ptr<Database> source;
  uint64_t generation = 0;  // the earlier generation the counts stand at
  uint64_t drops = 0;       // InvalidateBoardPostCountCache calls: a count they overlap is not kept
  std::chrono::steady_clock::time_point read_at;
  int64_t up_to_id = -1;    // none counted while negative
  BoardPostCounts counts;
};

EarlierCounts& earlierCounts() {
  static auto* kept = new EarlierCounts();  // lives for the whole process
  return *kept;
}

// Each board's live posts with an id up to `up_to_id`.
struct EarlierPart {
  int64_t up_to_id = 0;
  BoardPostCounts counts;
};

// Brings the kept counts from their generation to `generation` when only shifts of single posts
// came between; false when something else did, and they must be counted again.
bool moveEarlierCounts(EarlierCounts& kept, uint64_t generation) {
  if (kept.generation == generation) return true;
  if (kept.generation > generation) return false;  // counted after the reader's mark
  std::optional<std::vector<LivePostShift>> shifts =
      livePostShiftsBetween(kept.generation, generation);
  if (!shifts) return false;
  for (const LivePostShift& shift : *shifts) {
    // Posts beyond the bound are read by the second part as they are.
    if (shift.post_id <= kept.up_to_id) kept.counts[shift.board_id] += shift.delta;
  }
  kept.generation = generation;
  return true;
}

bool earlierCountsHold(EarlierCounts& kept, const std::shared_ptr<Database>& db,
                       uint64_t generation) {
  return kept.up_to_id >= 0 && SameHandle(kept.source, db) &&
         steadyNow() - kept.read_at < kLifetime && moveEarlierCounts(kept, generation);
}

// The kept part when it still holds; `drops` is what a count made now must find to be kept.
std::optional<EarlierPart> keptEarlierPart(EarlierCounts& kept, const std::shared_ptr<Database>& db,
                                           uint64_t generation, uint64_t& drops) {
  std::lock_guard lock(kept.mu);
  drops = kept.drops;
  if (!earlierCountsHold(kept, db, generation)) return std::nullopt;
  return EarlierPart{kept.up_to_id, kept.counts};
}

// A part counted through the shared handle from `mark`, kept only when it is sure to hold every
// change up to the mark and none after: no shift was in flight when it began, no change came
// while it was counted, and no drop either.
void keepEarlierPart(EarlierCounts& kept, const std::shared_ptr<Database>& db,
                     const LivePostsMark& mark, uint64_t drops, const EarlierPart& part) {
  if (!db || !mark.settled || earlierLivePostsGeneration() != mark.generation) return;
  std::lock_guard lock(kept.mu);
  if (kept.drops != drops) return;
  if (kept.up_to_id >= 0 && SameHandle(kept.source, db) && kept.generation > mark.generation) {
    return;
  }
  kept.source = db;
  kept.generation = mark.generation;
  kept.read_at = steadyNow();
  kept.up_to_id = part.up_to_id;
  kept.counts = part.counts;
}

std::optional<int64_t> readNewestPostsBound(Database& db) {
  Result<Value> newest = db.GetOnePrepared("SELECT COALESCE(MAX(id), 0) FROM nb_posts");
  if (!newest) return std::nullopt;
  return std::max<int64_t>(0, AsInt64(*newest) - kNewestPostsSpan);
}

// Live posts of each board, of those with an id up to `up_to_id` (beyond it when `beyond`).
std::optional<BoardPostCounts> readLivePostsByBoard(Database& db, int64_t up_to_id, bool beyond) {
  Result<Rows> rows =
      beyond ? db.GetAllPrepared(
                   "SELECT board_id, 1 AS n FROM nb_posts WHERE id > ? AND status = 1",
                   {up_to_id})
             : db.GetAllPrepared(
                   "SELECT b.id AS board_id, (SELECT COUNT(*) FROM nb_posts p WHERE "
                   "p.board_id = b.id AND p.status = 1 AND p.id <= ?) AS n FROM nb_boards b",
                   {up_to_id});
  if (!rows) return std::nullopt;
  BoardPostCounts counts;
  for (const Row& row : *rows) counts[AsInt64(Col(row, "board_id"))] += AsInt64(Col(row, "n"));
  return counts;
}

std::optional<EarlierPart> countEarlierPosts(Database& db) {
  const std::optional<int64_t> bound = readNewestPostsBound(db);
  if (!bound) return std::nullopt;
  std::optional<BoardPostCounts> counts = readLivePostsByBoard(db, *bound, false);
  if (!counts) return std::nullopt;
  return EarlierPart{*bound, std::move(*counts)};
}

std::optional<BoardPostCounts> readBoardPostCounts(Database& db) {
  // Taken before anything is read: a change noted meanwhile has the next read count again.
  const LivePostsMark mark = livePostsMark();
  std::shared_ptr<Database> handle = DB();
  if (handle.get() != &db) handle.reset();  // not the shared handle: kept for no one
  EarlierCounts& kept = earlierCounts();
  uint64_t drops = 0;
  std::optional<EarlierPart> earlier = keptEarlierPart(kept, handle, mark.generation, drops);
  if (!earlier) {
    earlier = countEarlierPosts(db);
    if (!earlier) return std::nullopt;
    keepEarlierPart(kept, handle, mark, drops, *earlier);
  }
  std::optional<BoardPostCounts> newest = readLivePostsByBoard(db, earlier->up_to_id, true);
  if (!newest) return std::nullopt;
  BoardPostCounts counts = std::move(earlier->counts);
  for (const auto& [board, n] : *newest) counts[board] += n;
  // A board whose last live post went counts as none, as a fresh count leaves it.
  std::erase_if(counts, [](const auto& entry) { return entry.second == 0; });
  return counts;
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
std::optional<BoardSubscriptionCounts> readSubscriptionCounts(
    Database& db, const std::vector<int64_t>& board_ids) {
  Args args;
  const std::string list = boardIDList(board_ids, args);
  Result<Rows> rows =
      db.GetAllPrepared("SELECT board_id, COUNT(*) AS n FROM nb_subscriptions WHERE board_id IN (" +
                            list + ") GROUP BY board_id",
                        args);
  if (!rows) return std::nullopt;
  BoardSubscriptionCounts counts;
  for (const Row& row : *rows) counts[AsInt64(Col(row, "board_id"))] += AsInt64(Col(row, "n"));
  return counts;
}

// Naming the boards lets the count read only the recent entries of each board's
// (board_id, status, created_at) key, where a join would read all of a board's posts.
std::optional<int64_t> readRecentPostCount(Database& db, const std::vector<int64_t>& board_ids,
                                           int64_t since) {
  Args args;
  const std::string sql = "SELECT COUNT(*) FROM nb_posts WHERE board_id IN (" +
                          boardIDList(board_ids, args) + ") AND status=1 AND created_at>=?";
  args.push_back(since);
  Result<Value> n = db.GetOnePrepared(sql, args);
  if (!n) return std::nullopt;
  return AsInt64(*n);
}

}  // namespace

Rows cachedNavRows() { return navCopy().get(DB(), kOnlyAged, readNavRows); }

void InvalidatePublicNavCache() { navCopy().drop(); }

FeedAside cachedFeedAside(int64_t since, int64_t viewer) {
  // Its count reads every recent live post of each board: read again for the writer's own next
  // view, and for everyone else when it ages.
  return feedAsideCopy().get(DB(), livePostsAgedWantFor(viewer),
                             [since](Database& db) { return readFeedAside(db, since); });
}

void InvalidateFeedAsideCache() { feedAsideCopy().drop(); }

std::optional<Row> cachedStickyAnnounce() {
  return stickyCopy().get(DB(), kOnlyAged, readStickyAnnounce);
}

void InvalidateStickyAnnounceCache() { stickyCopy().drop(); }

BoardPostCounts cachedBoardPostCounts(int64_t viewer) {
  return boardCountCopy().get(DB(), livePostsWantFor(viewer), readBoardPostCounts);
}

void InvalidateBoardPostCountCache() {
  {
    EarlierCounts& kept = earlierCounts();
    std::lock_guard lock(kept.mu);
    kept.up_to_id = -1;
    ++kept.drops;
  }
  boardCountCopy().drop();
}

ModeratorIDs cachedBoardModeratorIDs(int64_t board_id) {
  return boardModeratorCopies().get(
      board_id, DB(), kOnlyAged, [board_id](Database& db) -> std::optional<ModeratorIDs> {
        Result<Rows> rows =
            db.GetAllPrepared("SELECT user_id FROM nb_board_mods WHERE board_id = ?", {board_id});
        if (!rows) return std::nullopt;
        ModeratorIDs ids;
        for (const Row& row : *rows) ids.insert(AsInt64(Col(row, "user_id")));
        return ids;
      });
}

void InvalidateBoardModeratorCache() { boardModeratorCopies().dropAll(); }

Rows cachedBoardHotPosts(int64_t board_id, int64_t count, int64_t viewer) {
  return boardHotPostCopies().get(
      {board_id, count}, DB(), livePostsWantFor(viewer),
      [board_id, count](Database& db) -> std::optional<Rows> {
        Result<Rows> rows = db.GetAllPrepared(
            "SELECT id, title, slug, score, comment_count, user_id FROM nb_posts "
            "WHERE board_id = ? AND status = 1 ORDER BY hot_score DESC, id DESC LIMIT ?",
            {board_id, count});
        if (!rows) return std::nullopt;
        return std::move(*rows);
      });
}

void InvalidateBoardHotPostCache() { boardHotPostCopies().dropAll(); }

Rows cachedPinnedList(PinnedList list, int64_t limit, int64_t viewer, const PinnedListRead& read) {
  return pinnedListCopies().get({list, limit}, DB(), pinnedListsWantFor(viewer),
                                [&read, limit](Database& db) -> std::optional<Rows> {
                                  Result<Rows> rows = read(db, limit);
                                  if (!rows) return std::nullopt;
                                  return std::move(*rows);
                                });
}

int64_t cachedCategoryRecentPostCount(int64_t category_id, const std::vector<int64_t>& board_ids,
                                      int64_t since, int64_t viewer) {
  if (board_ids.empty()) return 0;
  return categoryRecentCountCopies().get(
      {category_id, board_ids}, DB(), livePostsWantFor(viewer),
      [&board_ids, since](Database& db) { return readRecentPostCount(db, board_ids, since); });
}

BoardSubscriptionCounts cachedCategorySubscriptionCounts(int64_t category_id,
                                                         const std::vector<int64_t>& board_ids,
                                                         int64_t viewer) {
  if (board_ids.empty()) return {};
  return categorySubscriptionCopies().get(
      {category_id, board_ids}, DB(), subscriptionsWantFor(viewer),
      [&board_ids](Database& db) { return readSubscriptionCounts(db, board_ids); });
}

}  // namespace nb
