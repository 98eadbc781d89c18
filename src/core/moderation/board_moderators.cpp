/*
 * Finds the boards a user moderates and counts the reports with status 0 on them. The first
 * function gives the board ids with a placeholder list of the same length, and the second takes
 * both back. Without a database or after a failed query they return an empty list or 0, which a
 * caller cannot tell from having nothing to do.
 */
#include "core/moderation/board_moderators.h"

namespace nb {
namespace {

// "?,?,?" for three ids. Built here rather than taken from the caller, so the statement text
// never carries anything but placeholders.
std::string placeholderList(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ",?";
  return text;
}

}  // namespace

BoardIDList modBoardIDs(int64_t user_id) {
  BoardIDList list;
  std::shared_ptr<Database> db = DB();
  if (!db) return list;
  Result<Rows> rows =
      db->GetAllPrepared("SELECT board_id FROM nb_board_mods WHERE user_id = ?", {user_id});
  if (!rows) return list;
  for (const Row& row : *rows) {
    list.args.push_back(AsInt64(Col(row, "board_id")));
  }
  list.placeholders = placeholderList(list.args.size());
  return list;
}

int64_t modPendingReportCountWithBoards(const Args& board_ids, const std::string& placeholders) {
  if (board_ids.empty() || placeholders.empty()) return 0;
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  // Rebuilt from the number of ids, so placeholders and bound values always match; the caller's
  // string is only tested for being empty.
  const std::string list = placeholderList(board_ids.size());
  const std::string sql =
      "SELECT (SELECT COUNT(*) FROM nb_reports r JOIN nb_posts p ON p.id = r.target_id "
      "WHERE r.status = 0 AND r.target_type = 'post' AND p.board_id IN (" +
      list +
      ")) + (SELECT COUNT(*) FROM nb_reports r JOIN nb_comments c ON c.id = r.target_id "
      "JOIN nb_posts p ON p.id = c.post_id "
      "WHERE r.status = 0 AND r.target_type = 'comment' AND p.board_id IN (" +
      list + ")) AS n";
  // The list stands twice in the statement, for posts and for comments, so the ids are bound
  // twice: boards 3 and 7 bind 3, 7, 3, 7.
  Args args = board_ids;
  args.insert(args.end(), board_ids.begin(), board_ids.end());
  Result<Value> count = db->GetOnePrepared(sql, args);
  if (!count) return 0;
  const int64_t n = AsInt64(*count);
  return n < 0 ? 0 : n;
}

}  // namespace nb
