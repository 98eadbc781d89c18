/*
 * Decides whether a user may handle a report. The report row names a post or a comment, that
 * content leads to a board, and the user needs a row for that board in nb_board_mods. A missing
 * database, a failed report lookup or an unknown report answers false.
 */
#include "community/moderation/moderation.h"
#include "core/db/database.h"

namespace nb {
namespace {

// The board of the reported content: the post's, or that of the comment's post; 0 when the
// content is gone.
int64_t reportedBoard(Database& db, const Row& report) {
  const int64_t target_id = AsInt64(Col(report, "target_id"));
  // Any target type other than "post" is looked up as a comment, which reaches its board through
  // the post it belongs to.
  const char* sql = AsString(Col(report, "target_type")) == "post"
                        ? "SELECT board_id FROM nb_posts WHERE id = ?"
                        : "SELECT p.board_id FROM nb_comments c "
                          "JOIN nb_posts p ON p.id = c.post_id WHERE c.id = ?";
  Result<Value> board = db.GetOnePrepared(sql, {target_id});
  return board ? AsInt64(*board) : 0;
}

}  // namespace

bool userCanModReport(App&, int64_t user_id, int64_t report_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  Result<std::optional<Row>> report =
      db->GetRowPrepared("SELECT target_type, target_id FROM nb_reports WHERE id = ?", {report_id});
  if (!report || !*report) return false;
  Result<Value> moderates =
      db->GetOnePrepared("SELECT 1 FROM nb_board_mods WHERE user_id = ? AND board_id = ? LIMIT 1",
                         {user_id, reportedBoard(*db, **report)});
  // A query that finds no row still succeeds and yields null, so both tests are needed.
  return moderates && !moderates->is_null();
}

}  // namespace nb
