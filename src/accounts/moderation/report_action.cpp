/*
 * Handles a board moderator's decision on an open report. apiModReport checks the moderator's
 * right, the action and the note before it loads the report. "remove" hides the post or comment
 * and notifies its author; "reject" leaves the content alone and sends the reporter the note.
 * Either way the report row then gets its new status, the handler and the note.
 */
#include "accounts/moderation/report_action.h"

#include "accounts/moderation/moderation.h"
#include "attach/refs/attach_refs.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "posts/deletion/deletion.h"
#include "posts/write/post_write.h"

namespace nb::moderation_detail {
namespace {

constexpr size_t kMaxRejectNoteChars = 200;
constexpr size_t kNoteColumnChars = 255;  // nb_reports.handle_note
// Status 0 marks a report still open; these two values close it.
constexpr int64_t kReportHandledByRemoval = 1;
constexpr int64_t kReportRejected = 2;

void hideComment(App& app, Database& db, int64_t comment_id) {
  // The post id is read before the update because the query matches live comments only and would
  // find nothing afterwards.
  Result<Value> post_id = db.GetOnePrepared(
      "SELECT post_id FROM nb_comments WHERE id = ? AND status = 1", {comment_id});
  Result<int64_t> changed = db.UpdatePrepared(
      "UPDATE nb_comments SET status = 0 WHERE id = ? AND status = 1", {comment_id});
  const bool post_known = post_id && !post_id->is_null();
  // The follow-up runs only if this call changed the row, so a comment that was already hidden
  // does not trigger it again.
  if (changed && *changed > 0 && post_known) {
    onCommentSoftDeleted(app, comment_id, AsInt64(*post_id));
  }
}

// Hides the reported content (when still live) and tells its author.
void removeContent(App& app, Database& db, const Row& report) {
  const std::string target_type = AsString(Col(report, "target_type"));
  const int64_t target_id = AsInt64(Col(report, "target_id"));
  if (target_type == "post") {
    trashPost(app, target_id, TrashedBy::kReport);
  } else {
    hideComment(app, db, target_id);
  }
  notifyTargetAuthor(app, target_type, target_id, "mod", "内容因违反社区公约被处理", "/");
}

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
  // checkTextFields has the response in hand, so nothing more is written when it refuses.
  if (!checkTextFields(req, res, {"note"})) return;
  const std::string note = trimSpace(req.FormValue("note"));
  // The note is trimmed by now, so one made only of spaces counts as empty. Only a rejection needs
  // a note.
  if (action == "reject" && note.empty()) return jsonErr(res, 400, TLang(lang, "api.t014"));
  // Counts characters, not bytes: 200 Chinese characters pass although they take 600 bytes in
  // UTF-8.
  if (action == "reject" && utf8Length(note) > kMaxRejectNoteChars) {
    return jsonErr(res, 400, TLang(lang, "api.t015"));
  }

  std::shared_ptr<Database> db = DB();
  if (!db) return jsonErr(res, 400, TLang(lang, "api.t016"));
  Result<std::optional<Row>> report = db->GetRowPrepared(
      "SELECT target_type, target_id, reporter_id FROM nb_reports WHERE id = ? AND status = 0",
      {report_id});
  // A failed read, an unknown id and a report already handled all get the same answer.
  if (!report || !*report) return jsonErr(res, 400, TLang(lang, "api.t016"));

  int64_t new_status = kReportRejected;
  if (action == "remove") {
    removeContent(app, *db, **report);
    new_status = kReportHandledByRemoval;
  }
  // A removal note has no length rule of its own; the column keeps its first 255 characters.
  (void)db->UpdatePrepared(
      "UPDATE nb_reports SET status = ?, handled_by = ?, handle_note = ? "
      "WHERE id = ? AND status = 0",
      {new_status, member.UserID, utf8Truncate(note, kNoteColumnChars), report_id});
  // The reporter hears only of a rejection. Its note is at most 200 characters, so the text sent
  // equals the text stored.
  if (action == "reject") {
    notify(app, AsInt64(Col(**report, "reporter_id")), member.UserID, "mod", "您的举报已驳回", note,
           "/user/reports");
  }
  jsonOK(res, nullptr, TLang(lang, "js.s225"));
}

}  // namespace nb::moderation_detail
