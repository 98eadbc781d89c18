// Featuring and unfeaturing live posts, for the moderators' feed batch and the console.
#include <optional>
#include <string>

#include "community/moderation/moderation.h"
#include "core/db/database.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/pinned_lists.h"
#include "posts/featured/featured.h"

namespace nb {
namespace {

// The status value of a live post. The updates below spell the same 1 out in their SQL, so the two
// must change together.
constexpr int64_t kLive = 1;

struct FeaturedState {
  SkipReason problem = kChanged;
  bool featured = false;
};

// Reads the post once and sorts the outcome. A database error, a missing row and a post that is
// not live each fill `problem`; otherwise it stays empty and `featured` is valid. A NULL flag
// counts as not featured.
FeaturedState readFeaturedState(Database& db, int64_t post_id) {
  Result<std::optional<Row>> row = db.GetRowPrepared(
      "SELECT status, COALESCE(is_featured, 0) AS is_featured FROM nb_posts WHERE id = ?",
      {post_id});
  if (!row) return {"failed"};
  if (!*row) return {"not_found"};
  if (AsInt64(Col(**row, "status")) != kLive) return {"not_live"};
  return {kChanged, AsInt64(Col(**row, "is_featured")) == 1};
}

// Zero changed rows after a good read means the WHERE stopped matching in between, so the caller's
// `stale` reason is given, not a failure.
SkipReason changedOrSkipped(const Result<int64_t>& changed, int64_t post_id, SkipReason stale) {
  if (!changed) {
    logf("featured change of post {}: {}", post_id, changed.error().message());
    return "failed";
  }
  return *changed > 0 ? kChanged : stale;
}

}  // namespace

SkipReason featureLivePost(App&, int64_t post_id, int64_t acting_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return "failed";
  const FeaturedState state = readFeaturedState(*db, post_id);
  if (!state.problem.empty()) return state.problem;
  if (state.featured) return "already_featured";
  // A limit of 0 skips the count. With a limit of 5, a count of 4 goes on and a count of 5 gives
  // "featured_full".
  if (const int64_t limit = featuredMax(); limit > 0 && countFeatured(post_id) >= limit) {
    return "featured_full";
  }
  // The WHERE repeats the checks made above, so of two calls that both read "not featured" only
  // one changes the row and sets `featured_by`.
  Result<int64_t> changed = db->UpdatePrepared(
      "UPDATE nb_posts SET is_featured = 1, featured_at = ?, featured_by = ?, featured_sort = 0 "
      "WHERE id = ? AND status = 1 AND COALESCE(is_featured, 0) <> 1",
      {now(), acting_id, post_id});
  notePinnedListsChanged(acting_id);
  return changedOrSkipped(changed, post_id, "already_featured");
}

SkipReason unfeatureLivePost(App&, int64_t post_id, int64_t acting_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return "failed";
  const FeaturedState state = readFeaturedState(*db, post_id);
  if (!state.problem.empty()) return state.problem;
  if (!state.featured) return "not_featured";
  // The same guard as in featuring: a post that was unfeatured or left the live state since the
  // read is not touched, and the call ends in "not_featured".
  Result<int64_t> changed = db->UpdatePrepared(
      "UPDATE nb_posts SET is_featured = 0, featured_at = 0, featured_by = 0, featured_sort = 0 "
      "WHERE id = ? AND status = 1 AND is_featured = 1",
      {post_id});
  notePinnedListsChanged(acting_id);
  return changedOrSkipped(changed, post_id, "not_featured");
}

}  // namespace nb
