// The featured marks of posts and their quota.
#include <charconv>
#include <string>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "posts/counts/pinned_lists.h"
#include "posts/featured/featured.h"

namespace nb {

int64_t featuredMax() {
  const std::string text = trim(GetSetting("featured_max", "0"));
  int64_t quota = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), quota);
  // The whole text must be a number: "12 posts" stops before the end, "-3" is negative and an
  // overflowing value sets ec. Each of them gives 0 and so lifts the limit.
  if (ec != std::errc() || end != text.data() + text.size() || quota < 0) return 0;
  return quota;
}

int64_t countFeatured(int64_t exclude_post_id) {
  auto db = DB();
  if (!db) return 0;
  auto count = db->GetOnePrepared(
      "SELECT COUNT(*) FROM nb_posts WHERE status = 1 AND is_featured = 1 AND id <> ?",
      {exclude_post_id});
  return count ? AsInt64(*count) : 0;
}

// The status test in the WHERE clause means a post that is no longer live matches no row and stays
// unmarked. The pinned lists are noted as changed before the result is looked at, so also after a
// failed update.
Error setPostFeatured(int64_t post_id, int64_t acting_id) {
  auto db = DB();
  if (!db) return Error("no database");
  auto done = db->UpdatePrepared(
      "UPDATE nb_posts SET is_featured = 1, featured_at = ?, featured_by = ?, featured_sort = 0 "
      "WHERE id = ? AND status = 1",
      {now(), acting_id, post_id});
  notePinnedListsChanged(acting_id);
  return errorOf(done);
}

// Has no status test, so a post that is no longer live can be cleared too. acting_id is not
// stored; it only goes to notePinnedListsChanged.
Error clearPostFeatured(int64_t post_id, int64_t acting_id) {
  auto db = DB();
  if (!db) return Error("no database");
  auto done = db->UpdatePrepared(
      "UPDATE nb_posts SET is_featured = 0, featured_at = 0, featured_by = 0, featured_sort = 0 "
      "WHERE id = ?",
      {post_id});
  notePinnedListsChanged(acting_id);
  return errorOf(done);
}

}  // namespace nb
