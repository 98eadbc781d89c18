// Removing the content a report is about.
#include "attach/refs/attach_refs.h"
#include "community/moderation/moderation.h"
#include "core/db/database.h"
#include "platform/base/log.h"
#include "posts/deletion/deletion.h"

namespace nb {
namespace {

constexpr int64_t kTrashed = 0;

// Gone: no row, or the row is in the trash.
Result<bool> contentGone(Database& db, const char* status_sql, int64_t id) {
  Result<Value> status = db.GetOnePrepared(status_sql, {id});
  if (!status) return status.error();
  return status->is_null() || AsInt64(*status) == kTrashed;
}

}  // namespace

Result<bool> removeReportedContent(App& app, std::string_view target_type, int64_t target_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  if (target_type == "post") {
    // A failed removal shows as content that is still there.
    (void)trashPost(app, target_id, TrashedBy::kReport);
    return contentGone(*db, "SELECT status FROM nb_posts WHERE id = ?", target_id);
  }
  if (target_type == "comment") {
    Result<bool> trashed = trashComment(app, target_id);
    if (!trashed) logf("hide reported comment {}: {}", target_id, trashed.error().message());
    return contentGone(*db, "SELECT status FROM nb_comments WHERE id = ?", target_id);
  }
  return true;  // no content of another kind can be reported
}

}  // namespace nb
