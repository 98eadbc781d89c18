/*
 * Holds the steps the reaction handlers have in common: session and CSRF guard, message lookup,
 * number parsing, vote arithmetic and the visibility check. A handler calls the guard first and
 * stops on null, because the response is then already written. The functions keep no state of
 * their own; targetVisible takes its own database handle and reports a missing one as an error,
 * not as "not visible".
 */
#include "posts/reactions/reaction_common.h"

#include <charconv>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"

namespace nb::reactions_detail {

int64_t parseDecimal(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text has to be consumed: "12x" leaves ptr short of end and gives 0, as does a number
  // too large for int64_t.
  if (ec != std::errc() || ptr != end || text.empty()) return 0;
  return value;
}

std::string message(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

SessionPtr requireMemberWithToken(App& app, const http::Request& req, http::Response& res) {
  SessionPtr session = requireUser(app, res, req);
  if (!session) return nullptr;
  if (!checkCSRF(app, req, session.get())) {
    jsonErr(res, 403, message(req, "api.t002"));
    return nullptr;
  }
  return session;
}

// Going from 1 to -1 gives score -2, upvotes -1 and downvotes +1; casting the same value again
// gives three zeros.
VoteDelta voteDelta(int64_t old_value, int64_t new_value) {
  auto change_of = [&](int64_t side) -> int64_t {
    if (new_value == side && old_value != side) return 1;
    if (old_value == side && new_value != side) return -1;
    return 0;
  };
  return VoteDelta{new_value - old_value, change_of(1), change_of(-1)};
}

Result<bool> targetVisible(std::string_view type, int64_t id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  const char* sql =
      type == "post"
          ? "SELECT 1 FROM nb_posts WHERE id = ? AND status = 1 LIMIT 1"
          : "SELECT 1 FROM nb_comments c JOIN nb_posts p ON p.id = c.post_id "
            "WHERE c.id = ? AND c.status = 1 AND p.status = 1 LIMIT 1";
  auto found = db->GetOnePrepared(sql, {id});
  if (!found) return found.error();
  return !found->is_null();
}

}  // namespace nb::reactions_detail
