// The conditions that narrow the listing to each feed.
#include "site/feeds/feed_lists.h"

#include "core/web/clock.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

// Picks the posts of each feed by adding SQL conditions to the shared listing queries. Active pins
// are taken out of the subscribed, guest, site and board feeds; a pin is active while sticky_until
// is 0 or later than now. Arguments must follow the order of the "?" marks, so the subscribed feed
// puts now() ahead of its board ids.
constexpr const char* kNotActiveGlobalSticky =
    " AND NOT (p.sticky=1 AND p.sticky_scope='global' AND (p.sticky_until=0 OR "
    "p.sticky_until>?))";
// Without IFNULL a NULL is_featured would make the whole condition NULL, and the post would drop
// out of the feed.
constexpr const char* kNotFeatured = " AND NOT (IFNULL(p.is_featured,0)=1)";
constexpr const char* kNotActiveBoardSticky =
    " AND NOT (p.sticky=1 AND (p.sticky_until=0 OR p.sticky_until>?) AND "
    "(p.sticky_scope IN ('board','global') OR p.sticky_scope=''))";

Rows listFeed(App& app, std::string_view sort, int64_t offset, const std::string& where,
              const Args& args) {
  return listPostsPaged(app, sort, false, kFeedPageSize, offset, where, args);
}

// Three boards give " AND p.board_id IN (?,?,?)". The count must be at least 1, since MySQL
// rejects an empty IN list; pageHome checks this before it asks for the feed.
std::string inBoardsCondition(size_t count) {
  std::string condition = " AND p.board_id IN (";
  for (size_t i = 0; i < count; ++i) condition += i == 0 ? "?" : ",?";
  return condition + ")";
}

}  // namespace

std::vector<int64_t> subscribedBoardIDs(int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  Result<Rows> rows =
      db->GetAllPrepared("SELECT board_id FROM nb_subscriptions WHERE user_id=?", {user_id});
  std::vector<int64_t> ids;
  if (!rows) return ids;
  for (const Row& row : *rows) ids.push_back(AsInt64(Col(row, "board_id")));
  return ids;
}

Rows listSubscribedFeed(App& app, std::string_view sort, int64_t offset,
                        const std::vector<int64_t>& board_ids) {
  Args args{now()};
  args.insert(args.end(), board_ids.begin(), board_ids.end());
  return listFeed(app, sort, offset,
                  std::string(kNotActiveGlobalSticky) + inBoardsCondition(board_ids.size()), args);
}

Rows listGuestFeed(App& app, std::string_view sort, int64_t offset) {
  return listSitePostsPaged(app, sort, kFeedPageSize, offset,
                            std::string(kNotActiveGlobalSticky) + kNotFeatured, {now()});
}

Rows listSiteFeed(App& app, std::string_view sort, int64_t offset) {
  return listSitePostsPaged(app, sort, kFeedPageSize, offset, kNotActiveGlobalSticky, {now()});
}

Rows listBoardFeed(App& app, std::string_view sort, int64_t offset, int64_t board_id) {
  return listBoardPostsPaged(app, sort, board_id, kFeedPageSize, offset, kNotActiveBoardSticky,
                             {now()});
}

// No condition is added, so a pinned post stays in the list at the place its sort gives it.
Rows listTagFeed(App& app, std::string_view sort, int64_t offset, int64_t tag_id) {
  return listTagPostsPaged(app, sort, kFeedPageSize, offset, tag_id);
}

}  // namespace nb
