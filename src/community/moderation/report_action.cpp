/*
 * Settles one open report: the moderator either removes the reported content or rejects the
 * report. Rights and input are checked first and the report is read; then one transaction locks
 * the report, removes the content if asked, closes the report and sends the notice. Its outcome is
 * turned into an answer only after it has ended, and the caches of post lists are noted last.
 */
#include "community/moderation/report_action.h"

#include "community/moderation/moderation.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"
#include "posts/write/post_write.h"

namespace nb::moderation_detail {
namespace {

constexpr size_t kMaxRejectNoteChars = 200;
constexpr size_t kNoteColumnChars = 255;  // nb_reports.handle_note
constexpr int64_t kReportHandledByRemoval = 1;
constexpr int64_t kReportRejected = 2;

}  // namespace

void apiModReport(App& app, http::Request& req, http::Response& res, const Session& member) {
  const std::string lang = ResolveLanguage(req);
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return answerBadID(req, res);
  const int64_t report_id = *id;
  if (!userCanModReport(app, member.UserID, report_id)) {
    return jsonErr(res, 403, TLang(lang, "api.s738"));
  }
  const std::string action = req.FormValue("action");
  if (action != "remove" && action != "reject") return jsonErr(res, 400, TLang(lang, "api.t006"));
  if (!checkTextFields(req, res, {"note"})) return;
  const std::string note = trimSpace(req.FormValue("note"));
  // The note is required for a rejection because it becomes the body of the reporter's notice.
  if (action == "reject" && note.empty()) return jsonErr(res, 400, TLang(lang, "api.t014"));
  // Counted in characters, not bytes: 200 Chinese characters pass, 201 are refused.
  if (action == "reject" && utf8Length(note) > kMaxRejectNoteChars) {
    return jsonErr(res, 400, TLang(lang, "api.t015"));
  }

  std::shared_ptr<Database> db = DB();
  if (!db) return jsonErr(res, 400, TLang(lang, "api.t016"));
  Result<std::optional<Row>> report = db->GetRowPrepared(
      "SELECT target_type, target_id, reporter_id FROM nb_reports WHERE id = ? AND status = 0",
      {report_id});
  // A failed read, an unknown report and one already closed get the same answer. This read takes
  // no lock; it supplies the target, and the status is tested again inside the transaction.
  if (!report || !*report) return jsonErr(res, 400, TLang(lang, "api.t016"));

  const Row& row = **report;
  const std::string target_type = AsString(Col(row, "target_type"));
  const int64_t target_id = AsInt64(Col(row, "target_id"));
  // The removal, the report's closing and the notice: all or nothing.
  enum class Outcome { kClosed, kContentRemains, kNotOpen };
  // Errors returned from the callback undo everything. kNotOpen and kContentRemains are ordinary
  // results, returned before the report is updated.
  Result<Outcome> outcome = inTransaction(db, [&]() -> Result<Outcome> {
    // Held until the end, so no other moderator closes it meanwhile.
    Result<Value> open = db->GetOnePrepared(
        "SELECT id FROM nb_reports WHERE id = ? AND status = 0 FOR UPDATE", {report_id});
    if (!open) return open.error();
    // A moderator who waited for the lock while another closed the report ends up here, before any
    // content is touched.
    if (open->is_null()) return Outcome::kNotOpen;
    // A report is closed as removed only once the content is really gone.
    if (action == "remove") {
      Result<bool> gone = removeReportedContent(app, target_type, target_id);
      if (!gone) return gone.error();
      if (!*gone) return Outcome::kContentRemains;
    }
    const int64_t new_status = action == "remove" ? kReportHandledByRemoval : kReportRejected;
    // A removal note has no length rule of its own; the column keeps its first 255 characters.
    Result<int64_t> closed = db->UpdatePrepared(
        "UPDATE nb_reports SET status = ?, handled_by = ?, handle_note = ? "
        "WHERE id = ? AND status = 0",
        {new_status, member.UserID, utf8Truncate(note, kNoteColumnChars), report_id});
    if (!closed) return closed.error();
    // A removal tells the author of the content, without the note; a rejection tells the reporter
    // and names the moderator as the acting member.
    Error told = action == "remove" ? notifyTargetAuthor(app, target_type, target_id, "mod",
                                                         "内容因违反社区公约被处理", "/")
                                    : notify(app, AsInt64(Col(row, "reporter_id")), member.UserID,
                                             "mod", "您的举报已驳回", note, "/user/reports");
    // A notice that cannot be stored also takes back the removal and the closing, so the report
    // stays open and can be handled again.
    if (told) return told;
    return Outcome::kClosed;
  });
  if (!outcome) {
    logf("[report] moderator {} on report {}: {}", member.UserID, report_id,
         outcome.error().message());
    return jsonErr(res, 500, TLang(lang, "api.report_failed"));
  }
  if (*outcome == Outcome::kNotOpen) return jsonErr(res, 400, TLang(lang, "api.t016"));
  // Content that is still there is a conflict, not a failure: the report remains open.
  if (*outcome == Outcome::kContentRemains) {
    return jsonErr(res, 409, TLang(lang, "api.report_content_remains"));
  }
  // Rejections and hidden comments take no post off the lists, so only a removed post is noted.
  if (action == "remove" && target_type == "post") {
    // Noted again now that the removal is committed: a page read while it was still open may
    // have kept the post.
    notePinnedListsChanged(member.UserID);
    noteLivePostsShifted(member.UserID);
  }
  jsonOK(res, nullptr, TLang(lang, "js.s225"));
}

}  // namespace nb::moderation_detail
