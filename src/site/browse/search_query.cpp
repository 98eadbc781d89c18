#include "site/browse/search_query.h"

namespace nb::detail {
namespace {

Rows queryRows(const std::string& sql, const Args& args) {
  auto db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(sql, args);
  return rows.ok() ? std::move(*rows) : Rows{};
}

}  // namespace

std::string searchPattern(std::string_view q) { return "%" + std::string(q) + "%"; }

Rows searchPosts(std::string_view q, int64_t limit) {
  const std::string pattern = searchPattern(q);
  return queryRows(
      "SELECT p.id, p.title, p.slug, p.body, p.score, p.comment_count, p.view_count, "
      "p.created_at, u.username, u.display_name, u.profile_slug, "
      "u.avatar AS author_avatar, b.slug AS board_slug, b.name AS board_name "
      "FROM nb_posts p LEFT JOIN nb_users u ON u.id=p.user_id "
      "LEFT JOIN nb_boards b ON b.id=p.board_id "
      "WHERE p.status=1 AND (p.title LIKE ? OR p.body LIKE ?) ORDER BY p.id DESC LIMIT ?",
      {pattern, pattern, limit});
}

Rows searchUsers(std::string_view q, int64_t limit) {
  const std::string pattern = searchPattern(q);
  return queryRows(
      "SELECT id, username, display_name, profile_slug, avatar, bio, karma, created_at "
      "FROM nb_users WHERE status=1 AND (display_name LIKE ? OR profile_slug LIKE ?) "
      "ORDER BY karma DESC, id DESC LIMIT ?",
      {pattern, pattern, limit});
}

}  // namespace nb::detail
