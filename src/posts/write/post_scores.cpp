// A stored post's quality and feed score, and the refresh that writes them back.
#include <chrono>
#include <cmath>

#include "core/db/database.h"
#include "core/web/clock.h"
#include "posts/scores/hours_since.h"
#include "posts/scores/scores.h"
#include "posts/write/post_write.h"
#include "posts/tags/tags.h"

namespace nb {

namespace {

// Counts people, not comments: a member with five live comments adds one. A failed query counts as
// zero, so scoring goes on without it.
int64_t liveCommenterCount(Database& db, int64_t post_id) {
  auto count = db.GetOnePrepared(
      "SELECT COUNT(DISTINCT user_id) FROM nb_comments WHERE post_id = ? AND status = 1",
      {post_id});
  return count ? AsInt64(*count) : 0;
}

}  // namespace

// Decides from the row and the clock alone and writes nothing; Ended tells the caller to clear the
// stored columns. With boost_until 1000 the boost holds at 999 and has ended at 1000. A
// boost_until of 0 or less sets no end, so the boost is passed on as stored.
BoostState applyExpiredBoost(App&, const Row& post) {
  if (!post.is_object() || post.empty()) return {};
  const double boost = AsFloat(Col(post, "admin_boost"));
  const int64_t boost_until = AsInt64(Col(post, "boost_until"));
  if (boost_until <= 0 || now() < boost_until) return {boost_until, false, boost};
  return {0, true, 0};
}

// Takes the boost as arguments and ignores the row's own boost columns, so pass what
// applyExpiredBoost returned.
QualityHot computePostQualityHot(App&, const Row& post, int64_t boost_until, double boost) {
  const int64_t post_id = AsInt64(Col(post, "id"));
  std::shared_ptr<Database> db = DB();
  const int64_t commenters = db && post_id > 0 ? liveCommenterCount(*db, post_id) : 0;
  // One clock reading serves both the age and the feed score, so the two cannot disagree.
  const int64_t current = now();
  const double age_hours =
      hoursSince(AsInt64(Col(post, "created_at")), std::chrono::system_clock::from_time_t(current));
  // Whole minutes, cut rather than rounded: 1.99 hours is 119.4 minutes and gives 119.
  const auto age_minutes = static_cast<int64_t>(std::trunc(age_hours * 60));
  QualityHot result;
  result.Quality = ComputeQuality(AsString(Col(post, "title")), AsString(Col(post, "body")),
                                  AsString(Col(post, "post_type")), commenters, age_minutes);
  result.Hot = ComputeFeedScore(AsInt64(Col(post, "score")), result.Quality, age_hours, boost,
                                boost_until, current);
  return result;
}

Error refreshHot(App& app, int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  if (post_id < 1) return {};
  auto row = db->GetRowPrepared(
      "SELECT id, title, body, post_type, score, created_at, admin_boost, boost_until "
      "FROM nb_posts WHERE id = ? LIMIT 1",
      {post_id});
  if (!row) return row.error();
  if (!row->has_value()) return {};
  const BoostState boost = applyExpiredBoost(app, **row);
  const QualityHot scores = computePostQualityHot(app, **row, boost.BoostUntil, boost.Boost);
  // An ended boost is cleared in the same statement that stores the score computed without it, so
  // the two change together.
  const std::string sql =
      boost.Ended ? "UPDATE nb_posts SET quality = ?, hot_score = ?, updated_at = ?, "
                    "admin_boost = 0, boost_until = 0, boost_note = '' WHERE id = ?"
                  : "UPDATE nb_posts SET quality = ?, hot_score = ?, updated_at = ? WHERE id = ?";
  auto updated = db->UpdatePrepared(sql, {scores.Quality, scores.Hot, now(), post_id});
  if (!updated) return updated.error();
  return refreshPostTagKeys(*db, post_id);
}

}  // namespace nb
