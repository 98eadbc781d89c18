/*
 * Runs a console write to a member as one transaction and decides whether the change may stand.
 * runMemberWrite hands the body an empty refusal slot; a body that changes a member calls
 * judgeChange, which locks the row, edits a copy and has lockoutRefusal compare the two states.
 * The reason for a refusal travels in the slot, while the returned Error only rolls back. So a
 * body that gets nullopt from judgeChange must return an error itself.
 */
#include "admin/console/member_rules.h"

#include "admin/console/console_detail.h"
#include "core/guards/admin_identity.h"
#include "platform/base/log.h"

namespace nb::console {
namespace {

// Both conditions count: a banned member who still has the group's gid is no administrator here,
// so a ban and a regrouping are both ways of leaving.
bool inAdminGroup(App& app, const MemberState& m) {
  return m.status == kMemberActive && m.gid == adminGroupID(app);
}

// The member carries the administrator name, or an active console account of that name is
// linked to it.
Result<bool> isConsoleAdminMember(App& app, Tx& tx, const MemberState& m) {
  if (isAdminUsername(app, m.username)) return true;
  Result<Rows> linked =
      tx.GetAllPrepared("SELECT username FROM nb_admins WHERE user_id = ? AND status = 1", {m.id});
  if (!linked) return linked.error();
  for (const Row& row : *linked) {
    if (isAdminUsername(app, AsString(Col(row, "username")))) return true;
  }
  return false;
}

// Another active member of the administrators' group, locked so that two concurrent changes
// cannot both take away "the other one".
Result<bool> otherAdministratorRemains(App& app, Tx& tx, int64_t member_id) {
  Result<Rows> others = tx.GetAllPrepared(
      "SELECT id FROM nb_users WHERE gid = ? AND status = 1 AND id <> ? LIMIT 1 FOR UPDATE",
      {adminGroupID(app), member_id});
  if (!others) return others.error();
  return !others->empty();
}

}  // namespace

bool runMemberWrite(http::Request& req, http::Response& res, std::string_view failure_key,
                    const MemberWrite& write) {
  std::shared_ptr<Database> db = DB();
  if (!db) {
    answerErr(res, req, 500, failure_key);
    return false;
  }
  std::optional<Refusal> refused;
  Error err = db->WithTx([&](Tx& tx) -> Error { return write(tx, refused); });
  // Looked at before err, because a refusal also comes with an error; the other way round it would
  // be logged and answered as a 500.
  if (refused) {
    answerErr(res, req, refused->code, refused->key);
    return false;
  }
  if (err) {
    logf("[admin] member write {} failed: {}", req.path, err.message());
    answerErr(res, req, 500, failure_key);
    return false;
  }
  return true;
}

Result<std::optional<MemberState>> lockMember(Tx& tx, int64_t id) {
  Result<std::optional<Row>> row = tx.GetRowPrepared(
      "SELECT id, username, gid, status FROM nb_users WHERE id = ? LIMIT 1 FOR UPDATE", {id});
  if (!row) return row.error();
  if (!row->has_value()) return std::optional<MemberState>();
  const Row& r = **row;
  return std::optional<MemberState>(MemberState{AsInt64(Col(r, "id")), AsString(Col(r, "username")),
                                                AsInt64(Col(r, "gid")), AsInt64(Col(r, "status"))});
}

Result<std::optional<Refusal>> lockoutRefusal(App& app, Tx& tx, const MemberState& before,
                                              const MemberState& after) {
  // Judged on the state before the change, so a rename cannot shed the protection within the same
  // write.
  Result<bool> protected_member = isConsoleAdminMember(app, tx, before);
  if (!protected_member) return protected_member.error();
  if (*protected_member) {
    // The new state is held to the required group and status, not to the old ones: a protected
    // member stored with status 0 is refused even when a save leaves it at 0.
    if (after.gid != adminGroupID(app)) return std::optional<Refusal>(Refusal{400, "api.t071"});
    if (after.username != before.username) {
      return std::optional<Refusal>(Refusal{400, "admin_users.protected_rename"});
    }
    if (after.status != kMemberActive) {
      return std::optional<Refusal>(Refusal{400, "admin_users.protected_status"});
    }
  }
  // Only a change that leaves the group of active administrators pays for the locking query, such
  // as status 1 to 2 with the gid kept.
  if (inAdminGroup(app, before) && !inAdminGroup(app, after)) {
    Result<bool> remains = otherAdministratorRemains(app, tx, before.id);
    if (!remains) return remains.error();
    if (!*remains) return std::optional<Refusal>(Refusal{400, "admin_users.last_admin"});
  }
  return std::optional<Refusal>();
}

Error refuseWith(std::optional<Refusal>& refused, Refusal refusal) {
  refused = std::move(refusal);
  return Error("refused");
}

Result<std::optional<JudgedChange>> judgeChange(App& app, Tx& tx, int64_t id, int missing_code,
                                                const std::function<void(MemberState&)>& change,
                                                std::optional<Refusal>& refused) {
  Result<std::optional<MemberState>> before = lockMember(tx, id);
  if (!before) return before.error();
  if (!*before) {
    refused = Refusal{missing_code, "api.s307"};
    return std::optional<JudgedChange>();
  }
  // Both states start as the locked row, so a field the change leaves alone compares equal; a
  // regrouping sets only gid and cannot trip the rename rule.
  JudgedChange judged{**before, **before};
  change(judged.after);
  Result<std::optional<Refusal>> lockout = lockoutRefusal(app, tx, judged.before, judged.after);
  if (!lockout) return lockout.error();
  if (*lockout) {
    refused = std::move(*lockout);
    return std::optional<JudgedChange>();
  }
  return std::optional<JudgedChange>(std::move(judged));
}

Error deleteMemberSessions(Tx& tx, int64_t user_id) {
  // Limited to kind 'user', so rows of another kind with the same user_id stay.
  Result<int64_t> deleted =
      tx.DeletePrepared("DELETE FROM nb_sessions WHERE kind = 'user' AND user_id = ?", {user_id});
  return errorOf(deleted);
}

}  // namespace nb::console
