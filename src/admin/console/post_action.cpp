// The single-post action of the console: hide a live post (to the trash) or restore a hidden
// one. The author hears of a hiding through a notice from no acting member.
#include <string>

#include "admin/console/admin_posts.h"
#include "admin/console/console_detail.h"
#include "community/moderation/moderation.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/guards/admin_identity.h"
#include "core/guards/form_input.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"
#include "posts/deletion/deletion.h"
#include "site/caches/public_caches.h"

namespace nb {
namespace {

using console::answerErr;

// The notice every moderation removal sends; a fixed text, whatever the site language.
constexpr std::string_view kRemovalNoticeTitle = "内容因违反社区公约被处理";


}  // namespace

void refreshPostCounts(const Session& admin) {
  InvalidateFeedAsideCache();
  const int64_t member = adminCommunityUserID(admin);
  notePinnedListsChanged(member);
  // The board counts moved with each trash and restore; a purge takes only trashed posts.
  noteLivePostsShifted(member);
}

void apiAdminPost(App& app, http::Request& req, http::Response& res, const Session& admin) {
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  const std::optional<int64_t> post_id = formID(req, "post_id");
  if (!post_id) return answerBadID(req, res);
  const std::string op = trim(req.FormValue("op"));

  std::shared_ptr<Database> db = DB();
  if (op == "hide") {
    Result<bool> hidden = inTransaction(db, [&]() -> Result<bool> {
      Result<bool> trashed = trashPost(app, *post_id, TrashedBy::kConsole);
      if (!trashed || !*trashed) return trashed;
      if (Error error = modLog(app, admin.UserID, "post_hide", "post", *post_id, "")) return error;
      if (Error error =
              notifyTargetAuthor(app, "post", *post_id, "mod", kRemovalNoticeTitle, "/")) {
        return error;
      }
      return true;
    });
    if (!hidden) {
      logf("[admin] hide post {}: {}", *post_id, hidden.error().message());
      return answerErr(res, req, 500, "api.server_error");
    }
    if (!*hidden) return answerErr(res, req, 400, "api.t022");
    refreshPostCounts(admin);
    return jsonOK(res, nullptr, console::tr(req, "api.t030"));
  }
  if (op == "restore") {
    Result<bool> restored = inTransaction(db, [&]() -> Result<bool> {
      Result<bool> back = restoreTrashedPost(*post_id);
      if (!back || !*back) return back;
      if (Error error = modLog(app, admin.UserID, "post_restore", "post", *post_id, "")) {
        return error;
      }
      return true;
    });
    if (!restored) {
      logf("[admin] restore post {}: {}", *post_id, restored.error().message());
      return answerErr(res, req, 500, "api.server_error");
    }
    if (!*restored) return answerErr(res, req, 400, "api.t023");
    refreshPostCounts(admin);
    return jsonOK(res, nullptr, console::tr(req, "api.t031"));
  }
  answerErr(res, req, 400, "api.t024");
}

}  // namespace nb
