// When a post or comment goes to the trash, its references go, and attachments that nothing
// uses any more follow it into the attachment trash.
#include <algorithm>
#include <string>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/refs/refs_detail.h"
#include "core/web/clock.h"
#include "platform/base/log.h"

namespace nb {
namespace {

void appendDistinct(std::vector<int64_t>& ids, const Rows& rows) {
  for (const Row& row : rows) {
    int64_t id = AsInt64(Col(row, "attach_id"));
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

// The attachments the post and every comment of it (whatever its status) reference.
Result<std::vector<int64_t>> attachIDsReferencedByPostTree(Database& db, int64_t post_id) {
  auto of_post = db.GetAllPrepared(
      "SELECT attach_id FROM nb_attachment_refs WHERE target_type = 'post' AND target_id = ? "
      "ORDER BY id",
      {post_id});
  if (!of_post) return of_post.error();
  auto of_comments = db.GetAllPrepared(
      "SELECT r.attach_id FROM nb_attachment_refs r JOIN nb_comments c "
      "ON r.target_type = 'comment' AND r.target_id = c.id WHERE c.post_id = ? ORDER BY r.id",
      {post_id});
  if (!of_comments) return of_comments.error();
  std::vector<int64_t> ids;
  appendDistinct(ids, *of_post);
  appendDistinct(ids, *of_comments);
  return ids;
}

void deleteRefsForPostTree(Database& db, int64_t post_id) {
  auto post = db.DeletePrepared(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'post' AND target_id = ?", {post_id});
  if (!post) logf("attach refs: drop post {} refs: {}", post_id, post.error().message());
  auto comments = db.DeletePrepared(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id IN "
      "(SELECT id FROM nb_comments WHERE post_id = ?)",
      {post_id});
  if (!comments) {
    logf("attach refs: drop comment refs of post {}: {}", post_id, comments.error().message());
  }
}

int64_t postIDOfComment(Database& db, int64_t comment_id) {
  auto value = db.GetOnePrepared("SELECT post_id FROM nb_comments WHERE id = ?", {comment_id});
  return value ? AsInt64(*value) : 0;
}

}  // namespace

namespace detail {

// Count and move are one statement, so a reference saved meanwhile keeps the attachment live.
void softDeleteUnreferencedAttaches(Database& db, const std::vector<int64_t>& ids,
                                    int64_t post_id) {
  const int64_t at = now();
  for (int64_t id : ids) {
    if (id <= 0) continue;
    auto done = db.UpdatePrepared(
        "UPDATE nb_attachments SET status = 0, deleted_at = ?, trash_post_id = ?, updated_at = ? "
        "WHERE id = ? AND status = 1 AND NOT EXISTS "
        "(SELECT 1 FROM nb_attachment_refs WHERE attach_id = ?)",
        {at, post_id, at, id, id});
    if (!done) logf("attach refs: trash {}: {}", id, done.error().message());
  }
}

}  // namespace detail

void onPostSoftDeleted(App& /*app*/, int64_t post_id) {
  auto db = DB();
  if (!db || post_id < 1) return;
  auto ids = attachIDsReferencedByPostTree(*db, post_id);
  if (!ids) {
    // Without the list nothing can be judged unused; the references stay as they are.
    logf("attach refs: read refs of post {}: {}", post_id, ids.error().message());
    return;
  }
  deleteRefsForPostTree(*db, post_id);
  detail::softDeleteUnreferencedAttaches(*db, *ids, post_id);
}

void onCommentSoftDeleted(App& /*app*/, int64_t comment_id, int64_t post_id) {
  auto db = DB();
  if (!db || comment_id < 1) return;
  auto rows = db->GetAllPrepared(
      "SELECT attach_id FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id = ? "
      "ORDER BY id",
      {comment_id});
  if (!rows) {
    logf("attach refs: read refs of comment {}: {}", comment_id, rows.error().message());
    return;
  }
  std::vector<int64_t> ids;
  appendDistinct(ids, *rows);
  auto dropped = db->DeletePrepared(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id = ?",
      {comment_id});
  if (!dropped) {
    logf("attach refs: drop comment {} refs: {}", comment_id, dropped.error().message());
  }
  if (post_id < 1) post_id = postIDOfComment(*db, comment_id);
  detail::softDeleteUnreferencedAttaches(*db, ids, post_id);
}

}  // namespace nb
