#include "site/browse/search_query.h"

#include <algorithm>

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
      "FROM nb_posts p LEFT JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id=p.user_id "
      "LEFT JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id=p.board_id "
      "WHERE p.status=1 AND (p.title LIKE ? OR p.body LIKE ?) ORDER BY p.id DESC LIMIT ?",
      {pattern, pattern, limit});
}

Rows searchUsers(std::string_view q, int64_t limit) {
  const std::string pattern = searchPattern(q);
  // The names match anywhere in them, so no key can find them: the inner select walks the
  // active members' search key in karma order, reading only the key's copy of the names, and
  // stops at `limit` matches; only those members' rows are then read.
  Rows rows = queryRows(
      "SELECT u.id, u.username, u.display_name, u.profile_slug, u.avatar, u.bio, u.karma, "
      "u.created_at FROM (SELECT id FROM nb_users WHERE status=1 "
      "AND (display_name LIKE ? OR profile_slug LIKE ?) "
      "ORDER BY karma DESC, id DESC LIMIT ?) m JOIN nb_users u ON u.id=m.id",
      {pattern, pattern, limit});
  // The join gives no order of its own.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const int64_t karma_a = AsInt64(Col(a, "karma"));
    const int64_t karma_b = AsInt64(Col(b, "karma"));
    if (karma_a != karma_b) return karma_a > karma_b;
    return AsInt64(Col(a, "id")) > AsInt64(Col(b, "id"));
  });
  return rows;
}

}  // namespace nb::detail
