// The site-fit report's input, read from the live posts of a window, and its in-memory cache.
#include "posts/insights/site_fit_cache.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/db/settings.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/scores/scores.h"

namespace nb {
namespace {

// Reads two lists for a window, the newest posts and the hottest ones, adds body length and
// commenter counts to both, and hands them to BuildSiteFit. getSiteFit is the cached entrance and
// computeSiteFit does the reading behind it. A `complete` flag is passed down to the post and body
// readers, which only ever turn it false, so one failure there keeps the report out of the cache.
// cache_mu guards the map and is not held during database reads.
constexpr int64_t kAllLimit = 5000;
constexpr int64_t kEliteLimit = 50;
constexpr int64_t kDefaultLifetime = 600;
// Bodies are read a few at a time and dropped once measured, so a report over thousands of
// posts never holds more than one batch of bodies.
constexpr size_t kBodyBatch = 100;
constexpr size_t kCommenterBatch = 500;

constexpr const char* kWindowColumns =
    "SELECT p.id, p.board_id, p.post_type, p.score, p.quality, p.comment_count, p.created_at, "
    "b.name AS board_name, b.slug AS board_slug "
    "FROM nb_posts p STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id "
    "WHERE p.status = 1 AND b.status = 1 AND p.created_at >= ? ";

struct SiteFitCacheEntry {
  // The now() second at which the report was stored; its age is measured from here.
  int64_t at = 0;
  SiteFitResult data;
};

std::mutex cache_mu;
std::map<int, SiteFitCacheEntry> cache;  // by day count: at most two entries

// Any count but 30 becomes 7, 0 and negatives included, which is what keeps the cache to two keys.
int normalizeDays(int days) { return days == 30 ? 30 : 7; }

// 3 gives "?,?,?". 0 gives an empty text, which would not do inside IN (), but forEachBatch passes
// no empty batch.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// 250 ids with size 100 are visited as 100, 100 and 50; an empty list is not visited at all. The
// size must be above 0, or the loop would not advance.
template <typename Visit>
void forEachBatch(const std::vector<int64_t>& ids, size_t size, Visit visit) {
  for (size_t start = 0; start < ids.size(); start += size) {
    const size_t end = std::min(ids.size(), start + size);
    visit(Args(ids.begin() + static_cast<std::ptrdiff_t>(start),
               ids.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

// Post id -> whether its body is long; false when a batch cannot be read.
std::unordered_map<int64_t, bool> longBodies(Database& db, const std::vector<int64_t>& ids,
                                             bool* complete) {
  std::unordered_map<int64_t, bool> out;
  forEachBatch(ids, kBodyBatch, [&](const Args& batch) {
    auto rows = db.GetAllPrepared(
        "SELECT id, body FROM nb_posts WHERE id IN (" + placeholders(batch.size()) + ")", batch);
    if (!rows) {
      logf("[insights] post bodies: {}", rows.error().message());
      if (complete) *complete = false;
      // Leaves only this batch: the loop goes on, and the ids of the failed one stay out of the
      // map.
      return;
    }
    for (const Row& row : *rows) {
      out[AsInt64(Col(row, "id"))] = ContentLongEnough(AsString(Col(row, "body")));
    }
  });
  return out;
}

// `order_limit` is joined to the SQL as it stands, so it must be built from constants, not from
// request text. Unlike in longBodies, `complete` may not be null.
Rows readWindow(Database& db, int64_t since, const std::string& order_limit, bool* complete) {
  auto rows = db.GetAllPrepared(std::string(kWindowColumns) + order_limit, {since});
  if (rows) return std::move(*rows);
  logf("[insights] site-fit posts: {}", rows.error().message());
  *complete = false;
  return {};
}

}  // namespace

// DISTINCT counts a member once per post however often he comments: three comments by one member
// and one by another give 2.
std::unordered_map<int64_t, int64_t> uniqueCommentersMap(const std::vector<int64_t>& post_ids) {
  std::unordered_map<int64_t, int64_t> out;
  std::shared_ptr<Database> db = DB();
  if (post_ids.empty() || !db) return out;
  forEachBatch(post_ids, kCommenterBatch, [&](const Args& batch) {
    auto rows = db->GetAllPrepared(
        "SELECT post_id, COUNT(DISTINCT user_id) AS n FROM nb_comments WHERE post_id IN (" +
            placeholders(batch.size()) + ") AND status = 1 GROUP BY post_id",
        batch);
    if (!rows) {
      logf("[insights] distinct commenters: {}", rows.error().message());
      return;
    }
    for (const Row& row : *rows) out[AsInt64(Col(row, "post_id"))] = AsInt64(Col(row, "n"));
  });
  return out;
}

// Collects the ids first, so bodies and commenters are read in batches and then joined to the rows
// by id. The posts keep the order of the rows.
std::vector<SiteFitPost> mapSiteFitPosts(App&, const Rows& rows, bool* complete) {
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const Row& row : rows) ids.push_back(AsInt64(Col(row, "id")));
  std::unordered_map<int64_t, bool> long_bodies;
  if (std::shared_ptr<Database> db = DB()) long_bodies = longBodies(*db, ids, complete);
  const std::unordered_map<int64_t, int64_t> commenters = uniqueCommentersMap(ids);

  std::vector<SiteFitPost> posts;
  posts.reserve(rows.size());
  for (const Row& row : rows) {
    SiteFitPost post;
    post.ID = AsInt64(Col(row, "id"));
    post.BoardID = AsInt64(Col(row, "board_id"));
    post.BoardName = AsString(Col(row, "board_name"));
    post.BoardSlug = AsString(Col(row, "board_slug"));
    post.PostType = AsString(Col(row, "post_type"));
    post.Score = AsInt64(Col(row, "score"));
    post.Quality = AsFloat(Col(row, "quality"));
    post.CommentCount = AsInt64(Col(row, "comment_count"));
    post.CreatedAt = AsInt64(Col(row, "created_at"));
    // A post without an entry, as after a failed batch, keeps the default of SiteFitPost.
    if (auto it = long_bodies.find(post.ID); it != long_bodies.end()) post.BodyLong = it->second;
    if (auto it = commenters.find(post.ID); it != commenters.end()) {
      post.UniqueCommenters = it->second;
    }
    posts.push_back(std::move(post));
  }
  return posts;
}

SiteFitLoad computeSiteFit(App& app, int days) {
  days = normalizeDays(days);
  SiteFitLoad load;
  // Starts true because the readers can only clear it.
  load.complete = true;
  std::shared_ptr<Database> db = DB();
  if (!db) {
    load.complete = false;
    load.report = BuildSiteFit(days, {}, {}, false);
    return load;
  }
  const int64_t since = now() - int64_t{days} * 86400;
  const Rows all = readWindow(*db, since,
                              "ORDER BY p.id DESC LIMIT " + std::to_string(kAllLimit),
                              &load.complete);
  const Rows elite =
      readWindow(*db, since,
                 "ORDER BY p.hot_score DESC, p.id DESC LIMIT " + std::to_string(kEliteLimit),
                 &load.complete);
  // A full list counts as cut even if exactly 5000 posts exist, since the read cannot tell the two
  // apart.
  const bool cut = static_cast<int64_t>(all.size()) >= kAllLimit;
  // The elite is mapped on its own because a hot post may lie beyond the newest 5000. The two
  // calls may run in either order: both only turn the flag false.
  load.report = BuildSiteFit(days, mapSiteFitPosts(app, all, &load.complete),
                             mapSiteFitPosts(app, elite, &load.complete), cut);
  return load;
}

int64_t siteFitCacheSeconds() {
  const std::string text = trim(GetSetting("site_fit_cache_sec", "600"));
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "10m" would otherwise be read as 10. An empty,
  // overflowing or zero value also gives 600.
  if (ec != std::errc() || end != text.data() + text.size() || value < 1) return kDefaultLifetime;
  return value;
}

SiteFitResult getSiteFit(App& app, int days) {
  days = normalizeDays(days);
  const int64_t lifetime = siteFitCacheSeconds();
  // A copy, so it stays usable after the lock is released and another request replaces the entry.
  std::optional<SiteFitCacheEntry> last;
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    if (auto it = cache.find(days); it != cache.end()) last = it->second;
  }
  // With a lifetime of 600 an entry is served at an age of 599 seconds and computed anew at 600.
  // The stale copy is kept as the fallback.
  if (last && now() - last->at < lifetime) return last->data;

  // Computed without the lock: two requests that miss together both compute, the later wins.
  SiteFitLoad load = computeSiteFit(app, days);
  // Nothing is stored on this path, so the old stamp stays and the next call tries the reads
  // again.
  if (!load.complete) {
    // An outage is not an empty window: keep serving the last good report.
    return last ? last->data : load.report;
  }
  std::lock_guard<std::mutex> lock(cache_mu);
  // Stamped after the reads, so a slow computation does not shorten the lifetime.
  cache[days] = SiteFitCacheEntry{now(), load.report};
  return load.report;
}

void clearSiteFitCacheForTesting() {
  std::lock_guard<std::mutex> lock(cache_mu);
  cache.clear();
}

}  // namespace nb
