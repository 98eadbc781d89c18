#pragma once
// What every console write to a member shares: one transaction per action with its refusals,
// the member row locked while it is judged, the lockout guard that keeps the console's own
// administrator able to sign in, and the end of a member's sessions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::console {

inline constexpr int64_t kMemberDisabled = 0;
inline constexpr int64_t kMemberActive = 1;
inline constexpr int64_t kMemberBanned = 2;

// The columns the rules judge a member by.
struct MemberState {
  int64_t id = 0;
  std::string username;
  int64_t gid = 0;
  int64_t status = 0;
};

// A write turned down by a rule: the answer's code and the translation key of its message.
struct Refusal {
  int code = 400;
  std::string key;
};

// The transaction's body: fills `refused` (and returns an error so that nothing is kept) to
// turn the action down, returns a database error to fail it, or nothing to commit.
using MemberWrite = std::function<Error(Tx& tx, std::optional<Refusal>& refused)>;

// Runs `write` in one transaction. A refusal is answered as it is; a database failure is
// logged and answered 500 with `failure_key`. True only after the commit.
bool runMemberWrite(http::Request& req, http::Response& res, std::string_view failure_key,
                    const MemberWrite& write);

// The member's row, locked until the transaction ends; nullopt when there is none.
Result<std::optional<MemberState>> lockMember(Tx& tx, int64_t id);

// The refusal, if any, of turning `before` into `after`:
//  - the member account the console's administrator signs in through (the member with the
//    configured administrator name, or the one an active console account of that name is
//    linked to) keeps its name, stays active and stays in the administrators' group;
//  - the last active member of the administrators' group stays there and active.
Result<std::optional<Refusal>> lockoutRefusal(App& app, Tx& tx, const MemberState& before,
                                              const MemberState& after);

// Sets the refusal and gives the error that rolls the transaction back.
Error refuseWith(std::optional<Refusal>& refused, Refusal refusal);

struct JudgedChange {
  MemberState before;
  MemberState after;
};

// Locks the member, applies `change` to a copy and judges it with lockoutRefusal. Nullopt with
// `refused` set when there is no such member (`missing_code`, api.s307) or the guard refuses.
Result<std::optional<JudgedChange>> judgeChange(App& app, Tx& tx, int64_t id, int missing_code,
                                                const std::function<void(MemberState&)>& change,
                                                std::optional<Refusal>& refused);

// Deletes the member's stored sessions inside the transaction; the caller drops the ones in
// memory (Store::RevokeUser) once it has committed.
Error deleteMemberSessions(Tx& tx, int64_t user_id);

}  // namespace nb::console
