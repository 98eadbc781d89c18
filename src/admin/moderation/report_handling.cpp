// Handling members' reports from the console.
#include <optional>
#include <string>

#include "admin/moderation/batch_moderation.h"
#include "community/moderation/moderation.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/guards/admin_identity.h"
#include "core/moderation/mod_log.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"
#include "posts/write/post_write.h"

namespace nb {
namespace {

constexpr size_t kMaxNoteChars = 200;
constexpr int64_t kOpen = 0;
constexpr int64_t kClosedByRemoval = 1;
constexpr int64_t kRejected = 2;
// Notices from the console name no acting member: administrators are not members.
constexpr int64_t kNoActingMember = 0;

struct Report {
  std::string target_type;
  int64_t target_id = 0;
  int64_t reporter_id = 0;
};

}  // namespace

ReportOutcome handleAdminReport(App& app, const Session& admin, int64_t report_id,
                                std::string_view action, std::string_view raw_note) {
  const std::string note = utf8Truncate(trimSpace(raw_note), kMaxNoteChars);
  const bool remove = action == "remove";
  if (report_id < 1 || (!remove && action != "reject") || (!remove && note.empty())) {
    return ReportOutcome::kNotOpen;
  }
  std::shared_ptr<Database> db = DB();
  if (!db) return ReportOutcome::kFailed;
  Result<std::optional<Row>> row = db->GetRowPrepared(
      "SELECT status, target_type, target_id, reporter_id FROM nb_reports WHERE id = ?",
      {report_id});
  if (!row) return ReportOutcome::kFailed;
  if (!*row) return ReportOutcome::kNotFound;
  if (AsInt64(Col(**row, "status")) != kOpen) return ReportOutcome::kNotOpen;
  const Report report{AsString(Col(**row, "target_type")), AsInt64(Col(**row, "target_id")),
                      AsInt64(Col(**row, "reporter_id"))};

  // The removal, the report's closing, its log line and the notice: all or nothing.
  Result<ReportOutcome> outcome = inTransaction(db, [&]() -> Result<ReportOutcome> {
    // Held until the end: another administrator closing it meanwhile waits, then finds it closed.
    Result<Value> open = db->GetOnePrepared(
        "SELECT id FROM nb_reports WHERE id = ? AND status = 0 FOR UPDATE", {report_id});
    if (!open) return open.error();
    if (open->is_null()) return ReportOutcome::kNotOpen;
    if (remove) {
      Result<bool> gone = removeReportedContent(app, report.target_type, report.target_id);
      if (!gone) return gone.error();
      if (!*gone) return ReportOutcome::kContentRemains;
    }
    Result<int64_t> closed = db->UpdatePrepared(
        "UPDATE nb_reports SET status = ?, handled_by = ?, handle_note = ? "
        "WHERE id = ? AND status = 0",
        {remove ? kClosedByRemoval : kRejected, admin.UserID, note, report_id});
    if (!closed) return closed.error();
    if (Error error =
            modLog(app, admin.UserID, action, report.target_type, report.target_id, note)) {
      return error;
    }
    Error told = remove ? notifyTargetAuthor(app, report.target_type, report.target_id, "mod",
                                             "内容因违反社区公约被处理", "/")
                        : notify(app, report.reporter_id, kNoActingMember, "mod", "您的举报已驳回",
                                 note, "/user/reports");
    if (told) return told;
    return ReportOutcome::kHandled;
  });
  if (!outcome) {
    logf("[admin] report {}: {}", report_id, outcome.error().message());
    return ReportOutcome::kFailed;
  }
  if (remove && *outcome == ReportOutcome::kHandled && report.target_type == "post") {
    // Noted again now that the removal is committed: a page read while it was still open may
    // have kept the post.
    const int64_t member = adminCommunityUserID(admin);
    notePinnedListsChanged(member);
    noteLivePostsShifted(member);
  }
  return *outcome;
}

}  // namespace nb
