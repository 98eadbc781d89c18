// Reading and writing the pin columns of nb_posts.
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "posts/counts/pinned_lists.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"

namespace nb {
namespace {

// A manual clear and the expiry run share this list, so both leave a post with the same column
// values. A new pin column has to be reset here.
constexpr const char* kClearPinColumns =
    "sticky = 0, sticky_scope = '', sticky_until = 0, sticky_at = 0, sticky_by = 0, "
    "sticky_sort = 0";

// A failed count reads as 0, the same as a scope without pins.
int64_t countOrZero(const std::string& sql, const Args& args) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  Result<Value> count = db->GetOnePrepared(sql, args);
  return count ? AsInt64(*count) : 0;
}

}  // namespace

// Global pins are not counted, so a global pin on a post of this board uses none of the board's
// quota. An empty stored scope counts as a board pin, as in activeStickyScope.
int64_t countBoardStickies(App&, int64_t board_id, int64_t exclude_post_id) {
  return countOrZero("SELECT COUNT(*) FROM nb_posts WHERE board_id = ? AND status = 1 AND " +
                         sticky_detail::activePinSQL("") +
                         " AND sticky_scope IN ('board', '') AND id <> ?",
                     {board_id, now(), exclude_post_id});
}

int64_t countGlobalStickies(App&, int64_t exclude_post_id) {
  return countOrZero("SELECT COUNT(*) FROM nb_posts WHERE status = 1 AND " +
                         sticky_detail::activePinSQL("") +
                         " AND sticky_scope = 'global' AND id <> ?",
                     {now(), exclude_post_id});
}

// Pinning again replaces the scope and end and renews `sticky_at`, which moves the post ahead of
// older pins with the same `sticky_sort`. The status is tested again in the update, so a post that
// left status 1 after the caller's lookup is not pinned. The board id is accepted but not used.
Error setPostSticky(App&, int64_t post_id, int64_t, int64_t acting_id, std::string_view scope,
                    int64_t until) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("database not ready");
  Result<int64_t> changed = db->UpdatePrepared(
      "UPDATE nb_posts SET sticky = 1, sticky_scope = ?, sticky_until = ?, sticky_at = ?, "
      "sticky_by = ?, sticky_sort = 0 WHERE id = ? AND status = 1",
      {std::string(scope), until, now(), acting_id, post_id});
  // The change is noted before the result is looked at, so this happens after a failed update too.
  notePinnedListsChanged(acting_id);
  return errorOf(changed);
}

// Unlike setPostSticky, this has no condition on the status, so a caller can clear the pin of a
// post in any state.
Error clearPostSticky(App&, int64_t post_id, int64_t acting_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("database not ready");
  Result<int64_t> changed = db->UpdatePrepared(
      std::string("UPDATE nb_posts SET ") + kClearPinColumns + " WHERE id = ?", {post_id});
  notePinnedListsChanged(acting_id);
  return errorOf(changed);
}

// The listings and counts in this folder already skip ended pins, so a late run leaves stale
// columns but no visible pin. Pins with an end of 0 are not matched. The result is 0 both when
// nothing had ended and when the update failed.
int64_t sticky_detail::expireEndedPins(bool debug) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  Result<int64_t> cleared =
      db->UpdatePrepared(std::string("UPDATE nb_posts SET ") + kClearPinColumns +
                             " WHERE sticky = 1 AND sticky_until > 0 AND sticky_until <= ?",
                         {now()});
  if (!cleared) {
    if (debug) logf("[sticky-expire] {}", cleared.error().message());
    return 0;
  }
  // Nothing is noted when no row changed. The 0 stands where the other callers pass the acting
  // member, as a timed run has none.
  if (*cleared > 0) notePinnedListsChanged(0);
  if (debug && *cleared > 0) logf("[sticky-expire] cleared {} posts", *cleared);
  return *cleared;
}

int64_t expireStickyPosts(App& app) {
  return sticky_detail::expireEndedPins(app.Cfg && app.Cfg->App.Debug());
}

// Passing 0 as the post to leave out makes both counts include every active pin of their scope.
Value stickyQuotaInfo(App& app, int64_t board_id) {
  return Value{{"board_used", countBoardStickies(app, board_id, 0)},
               {"board_max", stickyMaxBoard(app)},
               {"global_used", countGlobalStickies(app, 0)},
               {"global_max", stickyMaxGlobal(app)},
               {"default_hours", stickyDefaultHours(app)}};
}

}  // namespace nb
