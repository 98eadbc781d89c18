/*
 * Moves one attachment between active and the trash and writes the matching log row in the same
 * transaction. The two public functions only supply the starting status, the log action and the
 * callback that changes the row; the shared helper does the rest. It reads the row first, which
 * tells a missing attachment from one in another state, and passes that row to the callback inside
 * the transaction. The read takes no lock, so the callback's answer, not the earlier status check,
 * decides whether the move took place.
 */
#include "admin/moderation/attach_moves.h"

#include <functional>
#include <optional>

#include "attach/store/attach_rows.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/moderation/mod_log.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int kActive = 1;
constexpr int kTrashed = 0;

// Reads the row, then runs the conditional status change and its log row in one transaction.
// `change` answers whether it changed the row; a log failure undoes the change.
AttachMove moveLogged(App& app, int64_t admin_id, int64_t attach_id, int from_status,
                      std::string_view action, std::string_view note,
                      const std::function<bool(const Row&)>& change) {
  std::shared_ptr<Database> db = DB();
  if (!db) return AttachMove::kFailed;
  Result<std::optional<Row>> found =
      db->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ?", {attach_id});
  if (!found) return AttachMove::kFailed;
  if (!found->has_value()) return AttachMove::kNotFound;
  const Row& row = **found;
  if (AsInt64(Col(row, "status")) != from_status) return AttachMove::kWrongState;

  Result<bool> moved = inTransaction(db, [&]() -> Result<bool> {
    // False is not an error: no log row is written and the caller gets kRefused. If two requests
    // trash attachment 9 and both read status 1, the one that comes second ends here.
    if (!change(row)) return false;
    if (Error error = modLog(app, admin_id, action, "attach", attach_id, note)) return error;
    return true;
  });
  if (!moved) {
    logf("[admin] {} of attachment {}: {}", action, attach_id, moved.error().message());
    return AttachMove::kFailed;
  }
  return *moved ? AttachMove::kChanged : AttachMove::kRefused;
}

}  // namespace

AttachMove trashAttachLogged(App& app, int64_t admin_id, int64_t attach_id,
                             std::string_view note) {
  return moveLogged(app, admin_id, attach_id, kActive, "attach_trash", note,
                    [](const Row& row) { return softDeleteAttachFromPost(row, 0); });
}

AttachMove restoreAttachLogged(App& app, int64_t admin_id, int64_t attach_id,
                               int64_t new_owner_id, std::string_view note) {
  return moveLogged(app, admin_id, attach_id, kTrashed, "attach_restore", note,
                    [new_owner_id](const Row& row) {
                      return restoreAttachToUser(row, new_owner_id);
                    });
}

}  // namespace nb
