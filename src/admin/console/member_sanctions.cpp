// Ban, unban and disable: each names an existing member, runs in one transaction with its
// moderation-log row, and ends the member's sessions when it bars the member, so that the
// member's very next request is no longer signed in.
#include <string>

#include "admin/console/console_detail.h"
#include "admin/console/member_rules.h"
#include "admin/console/members.h"
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/moderation/mod_log.h"
#include "core/web/text.h"

namespace nb::console {
namespace {

// The width of nb_users.ban_reason.
constexpr size_t kMaxBanReasonChars = 255;

// One member change as data: writeSanction uses the statement and the log fields, applySanction
// the reply key, and both look at ends_sessions. The three endpoints fill it by position, so a
// field added or moved here has to be matched in each of them.
struct Sanction {
  int64_t status = kMemberActive;
  std::string update_sql;
  // Bound in order ahead of the id, so update_sql must keep its id placeholder last: a ban binds
  // the reason, then the id.
  Args update_args;        // the member id is appended
  std::string log_action;  // empty: no moderation-log row
  std::string log_note;
  bool ends_sessions = false;
  std::string done_key;
};

// The sanction inside its transaction: the member judged, changed, signed out and logged.
Error writeSanction(App& app, Tx& tx, const Session& admin, int64_t member_id, const Sanction& s,
                    std::optional<Refusal>& refused) {
  // The lambda puts into the judged state the status that update_sql writes as a literal. The two
  // must agree, or the change judged is not the change made.
  auto judged = judgeChange(
      app, tx, member_id, 404, [&s](MemberState& m) { m.status = s.status; }, refused);
  if (!judged) return judged.error();
  // The reason for the refusal travels in `refused`; this error only stops the sanction before
  // anything is written.
  if (!*judged) return Error("refused");
  Args args = s.update_args;
  args.push_back(member_id);
  Result<int64_t> changed = tx.UpdatePrepared(s.update_sql, args);
  if (!changed) return changed.error();
  // Deleted through the same transaction as the status change, so neither is kept without the
  // other.
  if (s.ends_sessions) {
    if (Error err = deleteMemberSessions(tx, member_id)) return err;
  }
  if (s.log_action.empty()) return {};
  return modLogTx(tx, admin.UserID, s.log_action, "user", member_id, s.log_note);
}

void applySanction(App& app, http::Request& req, http::Response& res, const Session& admin,
                   int64_t member_id, const Sanction& s) {
  const bool done = runMemberWrite(req, res, "ui.s041", [&](Tx& tx, auto& refused) {
    return writeSanction(app, tx, admin, member_id, s, refused);
  });
  if (!done) return;
  // Reached only after the write succeeded: a refused or failed sanction returns above and leaves
  // the member signed in.
  if (s.ends_sessions) app.Sess.RevokeUser(kSessionKindUser, member_id);
  jsonOK(res, nullptr, tr(req, s.done_key));
}

}  // namespace

void apiAdminBan(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "user_id");
  if (!id) return answerBadID(req, res);
  if (!checkTextFields(req, res, {"reason"})) return;
  const std::string reason = trimSpace(req.FormValue("reason"));
  // The trimmed text is measured, so blanks around it do not count: 255 characters pass, 256 are
  // answered with 400.
  if (utf8Length(reason) > kMaxBanReasonChars) {
    return answerErr(res, req, 400, "admin_users.reason_too_long");
  }
  // The reason is used twice, as the value of ban_reason and as the note of the log row.
  applySanction(app, req, res, admin, *id,
                Sanction{kMemberBanned,
                         "UPDATE nb_users SET status = 2, banned_until = 0, ban_reason = ? "
                         "WHERE id = ?",
                         {reason},
                         "ban",
                         reason,
                         true,
                         "api.s324"});
}

void apiAdminUnban(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "user_id");
  if (!id) return answerBadID(req, res);
  // The statement sets no condition on the present status, so unless judgeChange refuses, it makes
  // a disabled member active too.
  applySanction(app, req, res, admin, *id,
                Sanction{kMemberActive,
                         "UPDATE nb_users SET status = 1, ban_reason = '' WHERE id = ?",
                         {},
                         "",
                         "",
                         false,
                         "api.s326"});
}

void apiAdminDisable(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "user_id");
  if (!id) return answerBadID(req, res);
  // ban_reason is not touched, so the text of an earlier ban stays on the row.
  applySanction(app, req, res, admin, *id,
                Sanction{kMemberDisabled,
                         "UPDATE nb_users SET status = 0 WHERE id = ?",
                         {},
                         "disable",
                         "",
                         true,
                         "api.t027"});
}

}  // namespace nb::console
