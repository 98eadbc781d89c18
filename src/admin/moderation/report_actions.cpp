// The console's report endpoints: one report, or many with the same action and note.
#include <fmt/format.h>

#include <string>

#include "admin/moderation/batch_moderation.h"
#include "community/moderation/moderation.h"
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"

namespace nb {
namespace {

// Turns the console's form posts into handleAdminReport calls and their outcomes into JSON
// answers. Both endpoints check the ids, the action, the text fields and the note, in an order of
// their own, and touch no report until all have passed. The single endpoint gives each outcome its
// own HTTP status, while the batch records outcomes in a tally and answers OK even when some
// reports were skipped.
constexpr size_t kMaxBatchReports = 100;
constexpr size_t kMaxNoteChars = 200;

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

// The note rules of both endpoints; answers and gives false when the note is refused.
bool noteAccepted(const http::Request& req, http::Response& res, std::string_view action,
                  const std::string& note) {
  // A removal needs no note, and one of any length passes here: handleAdminReport cuts it to 200
  // characters.
  if (action != "reject") return true;
  if (note.empty()) {
    jsonErr(res, 400, tr(req, "api.t014"));
    return false;
  }
  // Counts characters, not bytes, by the same limit handleAdminReport cuts to, so an accepted
  // rejection note is stored whole.
  if (utf8Length(note) > kMaxNoteChars) {
    jsonErr(res, 400, tr(req, "api.t015"));
    return false;
  }
  return true;
}

SkipReason skipReason(ReportOutcome outcome) {
  switch (outcome) {
    case ReportOutcome::kHandled:
      return kChanged;
    case ReportOutcome::kNotFound:
      return "not_found";
    case ReportOutcome::kNotOpen:
      return "not_open";
    case ReportOutcome::kContentRemains:
      return "content_remains";
    case ReportOutcome::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enum; having no default label lets the compiler warn when
  // a new outcome lacks a case.
  return "failed";
}

}  // namespace

void apiAdminReport(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return answerBadID(req, res);
  const std::string action = req.FormValue("action");
  if (action != "remove" && action != "reject") return jsonErr(res, 400, tr(req, "api.t006"));
  if (!checkTextFields(req, res, {"note"})) return;
  // Trimmed before the check, so a rejection note of blanks alone counts as empty and is refused.
  const std::string note = trimSpace(req.FormValue("note"));
  if (!noteAccepted(req, res, action, note)) return;

  switch (handleAdminReport(app, admin, *id, action, note)) {
    case ReportOutcome::kHandled:
      return jsonOK(res, nullptr, tr(req, "js.s225"));
    case ReportOutcome::kNotFound:
      return jsonErr(res, 404, tr(req, "api.report_not_found"));
    case ReportOutcome::kNotOpen:
      return jsonErr(res, 400, tr(req, "api.t016"));
    case ReportOutcome::kContentRemains:
      return jsonErr(res, 409, tr(req, "api.report_content_remains"));
    case ReportOutcome::kFailed:
      return jsonErr(res, 500, tr(req, "api.report_failed"));
  }
}

void apiAdminReportBatch(App& app, http::Request& req, http::Response& res, const Session& admin) {
  std::string action = trim(req.FormValue("action"));
  // The action may also come as "op", read only when "action" is blank.
  if (action.empty()) action = trim(req.FormValue("op"));
  const BatchIDs list = readBatchIDs(req, kMaxBatchReports, {"id", "post_id"});
  if (answerBadBatchIDs(req, res, list, kMaxBatchReports)) return;
  if (list.ids.empty()) return jsonErr(res, 400, tr(req, "api.t053"));
  if (action != "remove" && action != "reject") return jsonErr(res, 400, tr(req, "api.t024"));
  if (!checkTextFields(req, res, {"note"})) return;
  const std::string note = trimSpace(req.FormValue("note"));
  if (!noteAccepted(req, res, action, note)) return;

  BatchTally tally;
  // Each report gets its own transaction inside handleAdminReport, so one that fails or is already
  // closed undoes none of the others. With ids 5, 6 and 7 where 6 is closed, 5 and 7 are still
  // handled and 6 is tallied as "not_open".
  for (int64_t id : list.ids)
    tally.add(id, skipReason(handleAdminReport(app, admin, id, action, note)));
  const std::string message = action == "remove" ? fmt::format("已处理并下架 {} 条", tally.changed)
                                                 : fmt::format("已驳回 {} 条", tally.changed);
  jsonOK(res, tally.data(), message);
}

}  // namespace nb
