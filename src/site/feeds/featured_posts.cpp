// The featured zone of the guest home page.
#include "accounts/names/names.h"
#include "core/web/clock.h"
#include "posts/excerpts/excerpts.h"
#include "posts/featured/featured.h"
#include "posts/tags/tags.h"
#include "site/caches/public_caches.h"
#include "site/feeds/feed_lists.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

constexpr int64_t kFeaturedCap = 500;
constexpr size_t kExcerptChars = 110;

// The quota, or the cap when there is none.
int64_t featuredListLimit() {
  const int64_t quota = featuredMax();
  return quota > 0 ? quota : kFeaturedCap;
}

void decorateFeaturedRow(Row& row) {
  const std::string body = AsString(Col(row, "body"));
  row["is_featured"] = 1;
  row["excerpt"] = plainExcerpt(body, kExcerptChars);
  std::string cover = firstBodyImageURLScoped(body, "post", AsInt64(Col(row, "id")));
  if (!cover.empty()) row["cover_url"] = std::move(cover);
  row["image_count"] = AsInt64(Col(row, "image_count"));
}

Result<Rows> readFeaturedRows(Database& db, int64_t limit) {
  return db.GetAllPrepared(
      "SELECT p.*, u.username, u.display_name, u.profile_slug, u.avatar AS author_avatar, "
      "b.slug AS board_slug, b.name AS board_name FROM nb_posts p "
      "INNER JOIN nb_users u ON u.id=p.user_id INNER JOIN nb_boards b ON b.id=p.board_id "
      "WHERE p.status=1 AND b.status=1 AND p.is_featured=1 "
      "AND NOT (p.sticky=1 AND p.sticky_scope='global' AND (p.sticky_until=0 OR "
      "p.sticky_until>?)) "
      "ORDER BY p.featured_sort ASC, p.featured_at DESC, p.id DESC LIMIT ?",
      {now(), limit});
}

}  // namespace

Rows listFeaturedPosts(App&, int64_t viewer) {
  // The pin test reads the clock, so a pin that ends shows its post here within the lifetime.
  Rows rows = cachedPinnedList(PinnedList::kFeatured, featuredListLimit(), viewer, readFeaturedRows);
  for (Row& row : rows) decorateFeaturedRow(row);
  dropCoversNotShown(rows);
  decorateAuthorDisplay(rows);
  attachPostTags(rows);
  return rows;
}

}  // namespace nb
