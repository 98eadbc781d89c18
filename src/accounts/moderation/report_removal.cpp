// Removing the content a report is about.
#include "accounts/moderation/moderation.h"
#include "attach/refs/attach_refs.h"
#include "core/db/database.h"
#include "platform/base/log.h"
#include "posts/deletion/deletion.h"

namespace nb {
namespace {

// The same value that hideComment writes to a comment's status.
constexpr int64_t kTrashed = 0;

void hideComment(App& app, Database& db, int64_t comment_id) {
  // Must come before the update, which takes the comment out of reach of this status = 1 query.
  Result<Value> post_id = db.GetOnePrepared(
      "SELECT post_id FROM nb_comments WHERE id = ? AND status = 1", {comment_id});
  Result<int64_t> changed = db.UpdatePrepared(
      "UPDATE nb_comments SET status = 0 WHERE id = ? AND status = 1", {comment_id});
  if (!changed) logf("hide reported comment {}: {}", comment_id, changed.error().message());
  const bool post_known = post_id && !post_id->is_null();
  // Zero changed rows means the comment was not live, so onCommentSoftDeleted is skipped.
  if (changed && *changed > 0 && post_known) {
    onCommentSoftDeleted(app, comment_id, AsInt64(*post_id));
  }
}

// Gone: no row, or the row is in the trash.
bool contentGone(Database& db, const char* status_sql, int64_t id) {
  Result<Value> status = db.GetOnePrepared(status_sql, {id});
  // A failed read proves nothing, so the content is reported as still there.
  if (!status) return false;
  return status->is_null() || AsInt64(*status) == kTrashed;
}

}  // namespace

// True says that the content is gone now, not that this call removed it: the status is read back
// after the attempt, so a post already in the trash also gives true. Without a database the answer
// is false.
bool removeReportedContent(App& app, std::string_view target_type, int64_t target_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  if (target_type == "post") {
    trashPost(app, target_id, TrashedBy::kReport);
    return contentGone(*db, "SELECT status FROM nb_posts WHERE id = ?", target_id);
  }
  if (target_type == "comment") {
    hideComment(app, *db, target_id);
    return contentGone(*db, "SELECT status FROM nb_comments WHERE id = ?", target_id);
  }
  return true;  // no content of another kind can be reported
}

}  // namespace nb
