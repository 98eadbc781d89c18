// Hides from a signed-in member the rows written by members they have blocked.
#include <algorithm>
#include <unordered_set>

#include "site/listing/listing.h"

namespace nb {
namespace {

// Removes rows by blocked authors after a list has been read, so a page may end up shorter than
// its query result. Guests, members without blocks and a failed block query get the rows back
// unchanged.
std::unordered_set<int64_t> blockedAuthorIDs(int64_t viewer_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  Result<Rows> rows =
      db->GetAllPrepared("SELECT blocked_user_id FROM nb_blocks WHERE user_id=?", {viewer_id});
  std::unordered_set<int64_t> ids;
  if (!rows) return ids;
  for (const Row& row : *rows) ids.insert(AsInt64(Col(row, "blocked_user_id")));
  return ids;
}

}  // namespace

Rows filterBlockedMaps(App& app, const http::Request& req, Rows rows, std::string_view column) {
  if (rows.empty()) return rows;
  SessionPtr viewer = app.Sess.FromRequest(req, "user");
  if (!viewer) return rows;
  const std::unordered_set<int64_t> blocked = blockedAuthorIDs(viewer->UserID);
  if (blocked.empty()) return rows;
  const std::string column_name(column);
  // The ids sit in a hash set, so each row costs one lookup however many members are blocked. The
  // remaining rows keep their order.
  std::erase_if(rows,
                [&](const Row& row) { return blocked.count(AsInt64(Col(row, column_name))) > 0; });
  return rows;
}

}  // namespace nb
