// The console's pin endpoints: one post, a batch, and the list.
#include "core/app/json_answer.h"
#include "core/guards/admin_identity.h"
#include "core/guards/id_lists.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "posts/counts/pinned_lists.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"

namespace nb {
namespace {

// A longer list is refused whole, not cut. adminBatchIDs can give up to 100 ids, so this lower
// limit applies to its result too.
constexpr size_t kMaxBatchPosts = 50;

// adminBatchIDs, else the comma list `post_ids` (positive ids in order, repeats kept).
std::vector<int64_t> batchPostIDs(const http::Request& req) {
  std::vector<int64_t> ids = adminBatchIDs(req);
  if (!ids.empty()) return ids;
  const std::string list = req.FormValue("post_ids");
  size_t start = 0;
  // With <=, an empty piece after a last comma still gets its pass; start then becomes size + 1
  // and ends the loop. Pieces that do not parse or are not positive are skipped, so "7, -2,9"
  // gives 7 and 9.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    auto id = sticky_detail::parseInt64(trim(std::string_view(list).substr(start, comma - start)));
    if (id && *id > 0) ids.push_back(*id);
    start = comma + 1;
  }
  return ids;
}

// A non-empty action is passed on as sent, and op is read only without one. An unknown op gives an
// empty action, and applyStickyRequest then goes by the form's `on` field.
std::string batchAction(const http::Request& req) {
  std::string action = trim(req.FormValue("action"));
  if (!action.empty()) return action;
  const std::string op = trim(req.FormValue("op"));
  if (op == "unsticky") return "clear";
  if (op == "sticky") return "set";
  return "";
}

// The form of one item: the request's fields with the id and action of the batch, and for a
// set the board scope and default duration when the request names none.
StickyForm batchItemForm(App& app, const StickyForm& shared, int64_t id,
                         const std::string& action) {
  StickyForm form = shared;
  form.post_id = std::to_string(id);
  form.action = action;
  if (action != "set") return form;
  if (form.scope.empty()) form.scope = kStickyScopeBoard;
  // The default is filled in only when both fields are empty, so an until of "0", a pin with no
  // end, is kept.
  if (form.until.empty() && form.duration_hours.empty()) {
    form.duration_hours = std::to_string(stickyDefaultHours(app));
  }
  return form;
}

}  // namespace

void apiAdminSticky(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const RateRule& rule = rate::kStickyAdmin;
  // The limit is counted per administrator and comes before the change, so a request over it
  // touches no post.
  if (!app.Limit.Allow(rule.key(admin.UserID), rule.limit, rule.window)) {
    return jsonErr(res, 429, TLang(ResolveLanguage(req), "api.t119"));
  }
  const StickyResult result = applyStickyRequest(app, req, admin.UserID, true);
  if (result.status == 0) notePinnedListsChanged(adminCommunityUserID(admin));
  sticky_detail::answerStickyResult(res, result);
}

// Applies the ids one by one in the order sent. A refused item neither stops the rest nor undoes
// earlier ones, and its id and reason go to the fail list.
void apiAdminStickyBatch(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string lang = ResolveLanguage(req);
  const std::vector<int64_t> ids = batchPostIDs(req);
  if (ids.empty()) return jsonErr(res, 400, TLang(lang, "api.t051"));
  if (ids.size() > kMaxBatchPosts) return jsonErr(res, 400, TLang(lang, "api.t197"));

  const std::string action = batchAction(req);
  const StickyForm shared = readStickyForm(req);
  Value ok_ids = Value::array();
  Value fail = Value::array();
  for (int64_t id : ids) {
    StickyResult result =
        applyStickyRequest(app, batchItemForm(app, shared, id, action), admin.UserID, true);
    if (result.status == 0) {
      ok_ids.push_back(id);
    } else {
      fail.push_back(Value{{"id", id}, {"reason", answerWorded(result.message)}});
    }
  }
  const int64_t count = static_cast<int64_t>(ok_ids.size());
  // Only a batch without a single success is an error, and the collected reasons are then not
  // sent. With three ids and one refusal, the answer is a success with count 2.
  if (count == 0) return jsonErr(res, 400, TLang(lang, "api.t198"));
  // Called once after the last item, and only when at least one post was changed.
  notePinnedListsChanged(adminCommunityUserID(admin));
  jsonOK(res, Value{{"ok_ids", ok_ids}, {"fail", fail}, {"count", count}},
         TLangCount(lang, "api.t224", count));
}

void apiAdminStickies(App&, http::Request& req, http::Response& res) {
  const std::string scope = trim(req.FormValue("scope"));
  // A missing or unreadable board_id becomes 0. The expiring flag counts only when it is exactly
  // "1", since it is not trimmed.
  const int64_t board_id = sticky_detail::parseInt64(trim(req.FormValue("board_id"))).value_or(0);
  const bool expiring = req.FormValue("expiring") == "1";
  Rows items = sticky_detail::listConsoleStickyPosts(scope, board_id, expiring);
  for (Row& item : items) item["sticky_badge"] = answerWorded(item.value("sticky_badge", ""));
  jsonOK(res, Value{{"items", std::move(items)}}, "");
}

}  // namespace nb
