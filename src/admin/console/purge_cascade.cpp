// Deleting a trashed post for good, with everything that hangs on it, in one transaction.
#include <string>

#include "admin/console/admin_posts.h"
#include "attach/refs/attach_refs.h"
#include "core/moderation/mod_log.h"
#include "platform/base/log.h"
#include "posts/comments/live_comments.h"
#include "posts/counts/member_counts.h"
#include "posts/tags/tags.h"

namespace nb {
namespace {

// Rows that hang on the post or on its comments, in deletion order; each takes the post id.
constexpr const char* kDependentDeletes[] = {
    "DELETE FROM nb_favorites WHERE post_id = ?",
    "DELETE FROM nb_post_tags WHERE post_id = ?",
    "DELETE FROM nb_votes WHERE target_type = 'post' AND target_id = ?",
    "DELETE FROM nb_votes WHERE target_type = 'comment' AND target_id IN "
    "(SELECT id FROM nb_comments WHERE post_id = ?)",
    "DELETE FROM nb_attachment_refs WHERE target_type = 'post' AND target_id = ?",
    "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id IN "
    "(SELECT id FROM nb_comments WHERE post_id = ?)",
    "DELETE FROM nb_comments WHERE post_id = ?",
};

// A failure that is no error: the post is not (or no longer) in the trash.
const std::string kNotInTrash = "not in the trash";

}  // namespace

PostPurge purgePostCascade(App& /*app*/, int64_t post_id, int64_t admin_id) {
  PostPurge purge;
  auto db = DB();
  if (!db || post_id < 1) return purge;
  Error err = db->WithTx([&](Tx& tx) -> Error {
    // The lock holds off a restore until this post is gone or left alone.
    auto status = tx.GetOnePrepared("SELECT status FROM nb_posts WHERE id = ? FOR UPDATE",
                                    {post_id});
    if (!status) return status.error();
    if (status->is_null() || AsInt64(*status) != 0) return Error(kNotInTrash);
    // Read before the references go: what only this post used.
    auto attach_ids = collectAttachIDsForPostPurge(tx, post_id);
    if (!attach_ids) return attach_ids.error();
    if (Error error = dropLiveCommentsOfPost(*db, post_id)) return error;
    for (const char* sql : kDependentDeletes) {
      auto done = tx.DeletePrepared(sql, {post_id});
      if (!done) return done.error();
    }
    auto gone = tx.DeletePrepared("DELETE FROM nb_posts WHERE id = ? AND status = 0", {post_id});
    if (!gone) return gone.error();
    if (*gone != 1) return Error(kNotInTrash);
    if (admin_id > 0) {
      if (Error logged = modLogTx(tx, admin_id, "trash_purge", "post", post_id, "")) return logged;
    }
    purge.attach_ids = std::move(*attach_ids);
    return Error();
  });
  forgetLiveComments(post_id);
  forgetPostTags(post_id);
  if (!err) {
    purge.outcome = PostPurge::Outcome::kPurged;
  } else if (err.message() == kNotInTrash) {
    purge.outcome = PostPurge::Outcome::kNotInTrash;
  } else {
    logf("[admin] purge post {}: {}", post_id, err.message());
    purge.attach_ids.clear();
  }
  return purge;
}

}  // namespace nb
