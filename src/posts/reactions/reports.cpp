// Reports of posts and comments to the moderators.
#include <array>
#include <string>
#include <string_view>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/reactions/reaction_common.h"
#include "posts/reactions/reactions.h"

namespace nb {
namespace {

using reactions_detail::message;

// The reason has to match one of these exactly, case included; readReportForm has trimmed it by
// then.
constexpr std::array<std::string_view, 5> kReportReasons = {"spam", "other", "illegal", "offtopic",
                                                            "harassment"};
constexpr size_t kMaxDetailChars = 500;
// Measured from created_at. A closed report made at second 1000 still counts as a repeat at 87400,
// since 87400 - 86400 = 1000, and no longer does at 87401.
constexpr int64_t kRepeatReportSeconds = 86400;

struct ReportForm {
  std::string target_type;
  int64_t target_id = 0;  // 0: not a valid id
  std::string reason;
  std::string detail;
};

// Nothing is refused here: an unusable target_id becomes 0, which reportFormRefusal rejects.
// Reason and detail are trimmed first, so surrounding blanks do not count towards the length
// limit; target_type is taken as sent.
ReportForm readReportForm(const http::Request& req) {
  return ReportForm{req.FormValue("target_type"), formID(req, "target_id").value_or(0),
                    trimSpace(req.FormValue("reason")), trimSpace(req.FormValue("detail"))};
}

bool knownReason(std::string_view reason) {
  for (std::string_view known : kReportReasons) {
    if (reason == known) return true;
  }
  return false;
}

// The message key that refuses the form, or "" when it is acceptable.
std::string_view reportFormRefusal(const ReportForm& form) {
  if ((form.target_type != "post" && form.target_type != "comment") || form.target_id <= 0) {
    return "api.t123";
  }
  if (!knownReason(form.reason)) return "api.s506";
  // Measured with utf8Length, not size(), so the limit is in characters: 500 two-byte letters pass
  // although they take 1000 bytes.
  if (utf8Length(form.detail) > kMaxDetailChars) return "api.t124";
  return "";
}

// A member's report of a target stands while it is open, and for a day in any case.
Result<bool> alreadyReported(Database& db, int64_t reporter_id, const ReportForm& form) {
  auto found = db.GetOnePrepared(
      "SELECT 1 FROM nb_reports WHERE reporter_id = ? AND target_type = ? AND target_id = ? "
      "AND (status = 0 OR created_at >= ?) LIMIT 1",
      {reporter_id, form.target_type, form.target_id, now() - kRepeatReportSeconds});
  if (!found) return found.error();
  return !found->is_null();
}

// Stores the report with status 0, the open state that alreadyReported looks for.
Error insertReport(Database& db, int64_t reporter_id, const ReportForm& form) {
  auto inserted = db.InsertPrepared(
      "INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, detail, status, "
      "created_at) VALUES (?, ?, ?, ?, ?, 0, ?)",
      {reporter_id, form.target_type, form.target_id, form.reason, form.detail, now()});
  return errorOf(inserted);
}

// A repeat is a result of its own, not an Error, so that apiReport can answer it with 429 while
// real failures get 500.
enum class Filed { kStored, kRepeated };

// The check and the insert hold the reporter's own row locked, so that reports the member
// sends at the same moment are judged one after the other and only the first is stored.
Result<Filed> fileReport(const std::shared_ptr<Database>& db, int64_t reporter_id,
                         const ReportForm& form) {
  return inTransaction(db, [&]() -> Result<Filed> {
    // Only the lock matters; the selected id is not used. It has to be taken before
    // alreadyReported runs, or two simultaneous requests could both find no earlier report and
    // both insert one.
    Result<Value> locked =
        db->GetOnePrepared("SELECT id FROM nb_users WHERE id = ? FOR UPDATE", {reporter_id});
    if (!locked) return locked.error();
    Result<bool> repeated = alreadyReported(*db, reporter_id, form);
    if (!repeated) return repeated.error();
    if (*repeated) return Filed::kRepeated;
    if (Error err = insertReport(*db, reporter_id, form)) return err;
    return Filed::kStored;
  });
}

}  // namespace

void apiReport(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = reactions_detail::requireMemberWithToken(app, req, res);
  if (!session) return;
  const int64_t user_id = session->UserID;
  // The limit is kept per member and asked before the form is read, so malformed and repeated
  // reports pass through it too.
  if (!app.Limit.Allow(rate::kReport.key(user_id), rate::kReport.limit, rate::kReport.window)) {
    jsonErr(res, 429, message(req, "api.t122"));
    return;
  }
  if (!requireUserPerm(app, res, user_id, "report.create")) return;

  if (!checkTextFields(req, res, {"detail"})) return;
  const ReportForm form = readReportForm(req);
  if (std::string_view refusal = reportFormRefusal(form); !refusal.empty()) {
    jsonErr(res, 400, message(req, refusal));
    return;
  }
  // The target is looked up only after the form has passed: targetVisible treats every type other
  // than "post" as a comment, so an unknown type must not reach it.
  Result<bool> visible = reactions_detail::targetVisible(form.target_type, form.target_id);
  if (visible && !*visible) {
    jsonErr(res, 404, message(req, "api.s318"));
    return;
  }
  // A failed visibility read is carried over as the filing error, so that both failures share the
  // log line and the 500 answer below. fileReport runs only for a target known to be visible.
  Result<Filed> filed = !visible ? Result<Filed>(visible.error()) : fileReport(DB(), user_id, form);
  if (filed && *filed == Filed::kRepeated) {
    jsonErr(res, 429, message(req, "api.t125"));
    return;
  }
  // Has to stay apart from the repeat test above, which checks filed before reading its value.
  if (!filed) {
    logf("[report] member {} on {} {}: {}", user_id, form.target_type, form.target_id,
         filed.error().message());
    jsonErr(res, 500, message(req, "api.t126"));
    return;
  }
  jsonOK(res, nullptr, message(req, "api.t134"));
}

}  // namespace nb
