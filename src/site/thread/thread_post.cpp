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
      "(SELECT COUNT(*) FROM nb_subscriptions s WHERE s.board_id = b.id) AS board_sub_count, " +
      std::string(kPostTagsJSON) +
      " AS tag_list "
      "FROM nb_posts p JOIN nb_users u ON u.id = p.user_id JOIN nb_boards b ON b.id = p.board_id "
      "LEFT JOIN nb_categories c ON c.id = b.category_id AND c.status = 1 "
      "WHERE p.id = ? AND p.status = 1";
  return sql;
}

// The tags came with the post as JSON; they are read on their own only when that text can't
// be used.
Rows tagsOf(const Value& tag_list, int64_t post_id) {
  if (tag_list.is_null()) return {};
  if (tag_list.is_string()) {
    if (std::optional<Rows> tags = postTagsFromJSON(tag_list.get_ref<const std::string&>())) {
      return std::move(*tags);
    }
  }
  return loadPostTags(post_id);
}

}  // namespace

std::optional<ThreadPost> loadThreadPost(int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db || post_id <= 0) return std::nullopt;
  auto row = db->GetRowPrepared(threadPostQuery(), {post_id});
  if (!row || !*row) return std::nullopt;
  ThreadPost thread{std::move(**row), {}};
  thread.tags = tagsOf(Col(thread.post, "tag_list"), post_id);
  thread.post.erase("tag_list");
  return thread;
}

}  // namespace nb
