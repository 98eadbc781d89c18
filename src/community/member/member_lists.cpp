/*
 * Builds the queries behind the member-centre tabs and runs the reads through rowsOrEmpty, so a
 * missing database and a failed query both look like an empty list. User ids and statuses are
 * bound as arguments; only fixed fragments and constant limits are joined into the SQL text. For
 * posts and comments an optional status shapes both the condition and the forced index, with
 * nullopt meaning every status. Favorites and attachments get a decorating pass before they are
 * returned. Marking notices read is the one write.
 */
#include "community/member/member_lists.h"

#include <memory>

#include "accounts/names/names.h"
#include "attach/store/attach_rows.h"

namespace nb::detail {
namespace {

constexpr int kListLimit = 80;
constexpr int kWideListLimit = 100;

// " AND <column> = ?" with its argument when a status is chosen.
std::string statusClause(const char* column, std::optional<int64_t> status, Args& args) {
  // Tests whether a status was given, not its value: "hidden" gives 0, which still adds the
  // condition.
  if (!status) return "";
  args.push_back(*status);
  return std::string(" AND ") + column + " = ?";
}

// The member's own key for the list: by status and id when a status is chosen, by id alone
// for every status. Either way the rows come newest first and the list stops at its LIMIT.
const char* memberListIndex(std::optional<int64_t> status) {
  // Must agree with statusClause, which adds the status condition in the same case that picks the
  // status index here.
  return status ? "idx_user_status" : "idx_user_id";
}

}  // namespace

// The local shared_ptr keeps the database object alive until the query is done. Callers cannot
// tell a failure from a result without rows.
Rows rowsOrEmpty(const std::string& sql, const Args& args) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(sql, args);
  return rows ? std::move(*rows) : Rows{};
}

std::optional<int64_t> postStatusFilter(std::string_view filter) {
  if (filter == "hidden") return 0;
  if (filter == "scheduled") return 2;
  if (filter == "all") return std::nullopt;
  return 1;
}

std::optional<int64_t> commentStatusFilter(std::string_view filter) {
  if (filter == "hidden") return 0;
  if (filter == "all") return std::nullopt;
  return 1;
}

// Building the SQL also fills args: the user id is there first and statusClause appends the
// status, matching the order of the placeholders. User 7 with status 0 gives {7, 0}. STRAIGHT_JOIN
// has the posts read before the boards, and as an inner join it leaves out a post whose board row
// is gone.
Rows memberPosts(int64_t user_id, std::optional<int64_t> status) {
  Args args{user_id};
  const std::string sql =
      std::string("SELECT p.*, b.slug AS board_slug, b.name AS board_name FROM nb_posts p "
                  "FORCE INDEX (") +
      memberListIndex(status) +
      ") STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id "
      "WHERE p.user_id = ?" +
      statusClause("p.status", status, args) + " ORDER BY p.id DESC LIMIT " +
      std::to_string(kListLimit);
  return rowsOrEmpty(sql, args);
}

// The post's id is selected as pid because c.* already brings the comment's own id. The post's
// status is not checked, so comments under hidden posts are listed too; those whose post row is
// gone are not.
Rows memberComments(int64_t user_id, std::optional<int64_t> status) {
  Args args{user_id};
  const std::string sql =
      std::string("SELECT c.*, p.title, p.slug AS post_slug, p.id AS pid FROM nb_comments c "
                  "FORCE INDEX (") +
      memberListIndex(status) +
      ") STRAIGHT_JOIN nb_posts p FORCE INDEX (PRIMARY) ON p.id = c.post_id "
      "WHERE c.user_id = ?" +
      statusClause("c.status", status, args) + " ORDER BY c.id DESC LIMIT " +
      std::to_string(kListLimit);
  return rowsOrEmpty(sql, args);
}

Rows memberNotices(int64_t user_id) {
  return rowsOrEmpty("SELECT * FROM nb_notices WHERE user_id = ? ORDER BY id DESC LIMIT " +
                         std::to_string(kListLimit),
                     {user_id});
}

// Run it after memberNotices when the page should still show which notices were new; the other way
// round, they would all come back as read.
void markAllNoticesRead(int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  // Not reported: the page shows the notices either way.
  (void)db->UpdatePrepared("UPDATE nb_notices SET is_read = 1 WHERE user_id = ? AND is_read = 0",
                           {user_id});
}

// The status condition sits in the inner join, so a favorite whose post is not at status 1 drops
// out of the list. A missing board or author keeps its row, with empty strings for the names.
// Favorites with the same created_at are ordered by f.id, which keeps their order stable.
Rows memberFavorites(int64_t user_id) {
  Rows rows = rowsOrEmpty(
      "SELECT f.created_at AS fav_at, p.id, p.title, p.slug, p.score, p.comment_count, "
      "p.view_count, p.favorite_count, COALESCE(b.slug, '') AS board_slug, "
      "COALESCE(b.name, '') AS board_name, COALESCE(u.username, '') AS username, "
      "COALESCE(u.display_name, '') AS display_name, "
      "COALESCE(u.profile_slug, '') AS profile_slug "
      "FROM nb_favorites f FORCE INDEX (idx_user_created) "
      "STRAIGHT_JOIN nb_posts p FORCE INDEX (PRIMARY) ON p.id = f.post_id AND p.status = 1 "
      "LEFT JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id "
      "LEFT JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id = p.user_id "
      "WHERE f.user_id = ? ORDER BY f.created_at DESC, f.id DESC LIMIT " +
          std::to_string(kWideListLimit),
      {user_id});
  decorateAuthorDisplay(rows);
  return rows;
}

// The live posts that show an attachment, in their own body or in a live comment, in an open
// board: what readers lose when the file goes to the trash.
constexpr const char* kLivePostsShowing =
    "(SELECT COUNT(DISTINCT p.id) FROM nb_attachment_refs r "
    "LEFT JOIN nb_comments c ON r.target_type = 'comment' AND c.id = r.target_id "
    "JOIN nb_posts p ON p.id = CASE r.target_type WHEN 'post' THEN r.target_id "
    "WHEN 'comment' THEN c.post_id END "
    "JOIN nb_boards b ON b.id = p.board_id "
    "WHERE r.attach_id = a.id AND p.status = 1 AND b.status = 1 "
    "AND (r.target_type = 'post' OR c.status = 1))";

// The two counts differ: ref_count takes every reference row, live_posts each live post once. A
// file referenced by a live post in an open board and by two live comments under it has ref_count
// 3 and live_posts 1.
Rows memberAttachments(int64_t user_id) {
  Rows rows = rowsOrEmpty(
      std::string("SELECT a.*, (SELECT COUNT(*) FROM nb_attachment_refs r WHERE r.attach_id = a.id) "
                  "AS ref_count, ") +
          kLivePostsShowing +
          " AS live_posts FROM nb_attachments a WHERE a.user_id = ? AND a.status = 1 "
          "ORDER BY a.id DESC LIMIT " +
          std::to_string(kWideListLimit),
      {user_id});
  decorateAdminAttachRows(rows);
  return rows;
}

// Has neither a limit nor an order, so callers must not rely on the sequence of the rows.
Rows memberSubscriptions(int64_t user_id) {
  return rowsOrEmpty(
      "SELECT s.*, b.name, b.slug, b.description FROM nb_subscriptions s "
      "JOIN nb_boards b ON b.id = s.board_id WHERE s.user_id = ?",
      {user_id});
}

Rows moderatedBoards(int64_t user_id) {
  return rowsOrEmpty(
      "SELECT b.* FROM nb_boards b JOIN nb_board_mods m ON m.board_id = b.id WHERE m.user_id = ?",
      {user_id});
}

// The id is bound twice, once for each subquery. The query yields one row even when both counts
// are 0, so an empty result means the read failed and the zero defaults stand.
OverviewCounts overviewCounts(int64_t user_id) {
  OverviewCounts counts;
  Rows rows = rowsOrEmpty(
      "SELECT (SELECT COUNT(*) FROM nb_subscriptions WHERE user_id = ?) AS sub_n, "
      "(SELECT COUNT(*) FROM nb_posts WHERE user_id = ?) AS post_n",
      {user_id, user_id});
  if (rows.empty()) return counts;
  counts.subscriptions = AsInt64(Col(rows.front(), "sub_n"));
  counts.posts = AsInt64(Col(rows.front(), "post_n"));
  return counts;
}

// A missing member and a failed read both give an empty object, not null.
Row memberRow(int64_t user_id) {
  Rows rows = rowsOrEmpty("SELECT * FROM nb_users WHERE id = ?", {user_id});
  if (rows.empty()) return Row::object();
  Row row = std::move(rows.front());
  // The hash has no use on a page, and a page must never be able to show it.
  row.erase("password");
  return row;
}

}  // namespace nb::detail
