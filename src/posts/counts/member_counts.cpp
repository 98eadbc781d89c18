/*
 * Keeps the per-member totals in nb_users in step, with one UPDATE per function on the connection
 * the caller passes; only the error comes back, so the caller's transaction decides whether the
 * total is kept.
 */
#include "posts/counts/member_counts.h"

namespace nb {

// Counts rows as they stand, so it belongs after the status write; running it twice does no harm.
Error recountAuthorLivePosts(Database& db, int64_t post_id) {
  return errorOf(db.UpdatePrepared(
      "UPDATE nb_users u SET u.post_count = "
      "(SELECT COUNT(*) FROM nb_posts n WHERE n.user_id = u.id AND n.status = 1) "
      "WHERE u.id = (SELECT p.user_id FROM nb_posts p WHERE p.id = ?)",
      {post_id}));
}

Error addMemberLivePosts(Database& db, int64_t user_id, int64_t delta) {
  return errorOf(db.UpdatePrepared(
      "UPDATE nb_users SET post_count = GREATEST(post_count + ?, 0) WHERE id = ?",
      {delta, user_id}));
}

Error addMemberLiveComments(Database& db, int64_t user_id, int64_t delta) {
  return errorOf(db.UpdatePrepared(
      "UPDATE nb_users SET comment_count = GREATEST(comment_count + ?, 0) WHERE id = ?",
      {delta, user_id}));
}

// An author with three live comments here loses 3 in one go; authors without any are not joined.
Error dropLiveCommentsOfPost(Database& db, int64_t post_id) {
  return errorOf(db.UpdatePrepared(
      "UPDATE nb_users u JOIN (SELECT user_id, COUNT(*) AS n FROM nb_comments "
      "WHERE post_id = ? AND status = 1 GROUP BY user_id) c ON c.user_id = u.id "
      "SET u.comment_count = GREATEST(u.comment_count - c.n, 0)",
      {post_id}));
}

}  // namespace nb
