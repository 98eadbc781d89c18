// The console's batch actions on posts.
#include <fmt/format.h>

#include <string>

#include "admin/moderation/batch_moderation.h"
#include "community/moderation/moderation.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/guards/admin_identity.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"
#include "posts/deletion/deletion.h"
#include "posts/stickies/stickies.h"

namespace nb {
namespace {

constexpr size_t kMaxBatchPosts = 100;

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

std::string countMessage(const http::Request& req, std::string_view key, int64_t count) {
  return TLangCount(ResolveLanguage(req), key, count);
}

// Why a post was not in the state an action needs: gone, or in another state.
SkipReason postStateReason(Database& db, int64_t post_id, SkipReason other_state) {
  // Asked only after an action reported that it changed nothing, so the answer describes the post
  // as it is now, which may differ from what the action saw. A null value means there is no such
  // row.
  Result<Value> status = db.GetOnePrepared("SELECT status FROM nb_posts WHERE id = ?", {post_id});
  if (!status) return "failed";
  return status->is_null() ? "not_found" : other_state;
}

// Trashes one post and logs it in one transaction. An error inside gives "failed"; a plain false
// means the post was not live, and the reason is then looked up separately.
SkipReason hidePost(App& app, Database& db, const Session& admin, int64_t post_id) {
  Result<bool> hidden = inTransaction(DB(), [&]() -> Result<bool> {
    Result<bool> trashed = trashPost(app, post_id, TrashedBy::kConsole);
    // Passes on both an error and a plain false before the log call, so the log gets a row only
    // for a post that was really trashed.
    if (!trashed || !*trashed) return trashed;
    if (Error error = modLog(app, admin.UserID, "post_hide", "post", post_id, "batch")) {
      return error;
    }
    return true;
  });
  if (!hidden) {
    logf("[admin] hide post {}: {}", post_id, hidden.error().message());
    return "failed";
  }
  if (!*hidden) return postStateReason(db, post_id, "not_live");
  return kChanged;
}

// The mirror of hidePost: the same transaction and the same three outcomes, with "not_trashed"
// when the post exists but could not be brought back.
SkipReason restorePost(App& app, Database& db, const Session& admin, int64_t post_id) {
  Result<bool> restored = inTransaction(DB(), [&]() -> Result<bool> {
    Result<bool> back = restoreTrashedPost(post_id);
    if (!back || !*back) return back;
    if (Error error = modLog(app, admin.UserID, "post_restore", "post", post_id, "batch")) {
      return error;
    }
    return true;
  });
  if (!restored) {
    logf("[admin] restore post {}: {}", post_id, restored.error().message());
    return "failed";
  }
  if (!*restored) return postStateReason(db, post_id, "not_trashed");
  return kChanged;
}

SkipReason changeFeatured(App& app, const Session& admin, std::string_view op, int64_t post_id) {
  const bool feature = op == "feature";
  std::shared_ptr<Database> db = DB();
  if (!db) return "failed";
  SkipReason reason = "failed";
  Error failed = db->WithTx([&](Tx&) -> Error {
    reason =
        feature ? featureLivePost(app, post_id, admin.UserID) : unfeatureLivePost(app, post_id, admin.UserID);
    // An empty reason means the post was changed. Any other reason ends the transaction without an
    // error and without a log row, and is returned to the caller as it is.
    if (!reason.empty()) return {};
    return modLog(app, admin.UserID, feature ? "post_feature" : "post_unfeature", "post", post_id,
                  "batch");
  });
  // The reason may already be empty when the log write fails, so it must not be returned here: a
  // change that was undone would be counted as made.
  if (failed) {
    logf("[admin] featured change of post {}: {}", post_id, failed.message());
    return "failed";
  }
  return reason;
}

// Pinning goes to the console's pin batch with the form it expects.
void pinBatch(App& app, http::Request& req, http::Response& res, const Session& admin,
              std::string_view op) {
  const bool pin = op == "sticky";
  // The sticky handler takes its input from the request, not from arguments, so the form is
  // rewritten in place: "sticky" becomes action "set", "unsticky" becomes "clear".
  req.setPostFormValue("action", pin ? "set" : "clear");
  if (pin) {
    if (trim(req.FormValue("scope")).empty()) {
      req.setPostFormValue("scope", std::string(kStickyScopeBoard));
    }
    // The default length is filled in only when both fields are blank. A request with `until` set
    // keeps it and gets no `duration_hours` added.
    if (trim(req.FormValue("until")).empty() && trim(req.FormValue("duration_hours")).empty()) {
      req.setPostFormValue("duration_hours", std::to_string(stickyDefaultHours(app)));
    }
  }
  apiAdminStickyBatch(app, req, res, admin);
}

}  // namespace

void apiAdminPostBatch(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string op = trim(req.FormValue("op"));
  const BatchIDs list = readBatchIDs(req, kMaxBatchPosts, {"id", "post_id"});
  // The ids are checked before the operation, so an unknown `op` with an empty list is answered
  // with the message about missing ids.
  if (answerBadBatchIDs(req, res, list, kMaxBatchPosts)) return;
  if (list.ids.empty()) return jsonErr(res, 400, tr(req, "api.t051"));
  // Pinning leaves here and is answered by the sticky handler, so the tally and the notes further
  // down do not apply to it.
  if (op == "sticky" || op == "unsticky") return pinBatch(app, req, res, admin, op);
  const bool featured_op = op == "feature" || op == "unfeature";
  if (op != "hide" && op != "restore" && !featured_op) {
    return jsonErr(res, 400, tr(req, "api.t024"));
  }
  // This handle serves the reason lookups; the helpers call DB() again for their transactions.
  std::shared_ptr<Database> db = DB();
  if (!db) return jsonErr(res, 500, tr(req, "api.server_error"));

  BatchTally tally;
  // Every post has its own transaction, so a failure at the third post leaves the first two
  // changed and the loop goes on to the fourth.
  for (int64_t id : list.ids) {
    SkipReason reason = op == "hide"      ? hidePost(app, *db, admin, id)
                        : op == "restore" ? restorePost(app, *db, admin, id)
                                          : changeFeatured(app, admin, op, id);
    tally.add(id, reason);
  }
  // Noted again now that every change is committed: a page read while one was still open may
  // have kept what was there before.
  if (tally.changed > 0) {
    const int64_t member = adminCommunityUserID(admin);
    notePinnedListsChanged(member);
    noteLivePostsShifted(member);  // hides and restores moved the board counts as they went
  }
  if (op == "hide")
    return jsonOK(res, tally.data(), countMessage(req, "api.batch_hidden", tally.changed));
  if (op == "restore") {
    return jsonOK(res, tally.data(), countMessage(req, "api.batch_restored", tally.changed));
  }
  // Hide and restore answer success even with a count of 0; a feature or unfeature batch that
  // changed nothing is a 400, with the tally attached so the console still gets the reasons.
  if (tally.changed == 0) return jsonErrData(res, 400, tr(req, "api.t177"), tally.data());
  std::string message = countMessage(
      req, op == "feature" ? "api.batch_featured" : "api.batch_unfeatured", tally.changed);
  if (tally.skipped > 0) message += fmt::format("，跳过 {} 篇", tally.skipped);
  jsonOK(res, tally.data(), message);
}

}  // namespace nb
