#include "site/thread/thread_post.h"

#include <string>

#include "posts/tags/tags.h"

namespace nb {
namespace {

const std::string& threadPostQuery() {
  static const std::string sql =
      "SELECT p.*, u.username, u.display_name, u.profile_slug, u.avatar AS author_avatar, "
      "u.karma AS author_karma, u.status AS author_status, u.post_count AS author_post_count, "
      "b.slug AS board_slug, b.name AS board_name, b.description AS board_description, "
      "b.category_id AS board_category_id, b.status AS board_status, "
      "COALESCE(c.name, '') AS board_category_name, COALESCE(c.slug, '') AS board_category_slug, "
      "(SELECT COUNT(*) FROM nb_subscriptions s WHERE s.board_id = b.id) AS board_sub_count "
      "FROM nb_posts p JOIN nb_users u ON u.id = p.user_id JOIN nb_boards b ON b.id = p.board_id "
      "LEFT JOIN nb_categories c ON c.id = b.category_id AND c.status = 1 "
      "WHERE p.id = ? AND p.status = 1";
  return sql;
}

}  // namespace

std::optional<ThreadPost> loadThreadPost(int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db || post_id <= 0) return std::nullopt;
  auto row = db->GetRowPrepared(threadPostQuery(), {post_id});
  if (!row || !*row) return std::nullopt;
  // The tags come from the copy kept per post (read on their own the first time): gathered into
  // the post's row they would be aggregated in a temporary table on every view.
  return ThreadPost{std::move(**row), loadPostTags(post_id)};
}

}  // namespace nb
