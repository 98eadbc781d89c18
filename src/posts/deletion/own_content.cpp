// Moving posts and comments to the trash, and members bringing their own posts back.
#include <string>

#include "attach/refs/attach_refs.h"
#include "core/db/database.h"
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "posts/deletion/deletion.h"
#include "posts/tags/tags.h"

namespace nb {
namespace {

bool trashOwnComment(Database& db, int64_t user_id, int64_t comment_id) {
  auto changed = db.UpdatePrepared(
      "UPDATE nb_comments SET status = 0 WHERE id = ? AND user_id = ? AND status = 1",
      {comment_id, user_id});
  if (!changed) logf("delete comment {}: {}", comment_id, changed.error().message());
  return changed && *changed > 0;
}

void lowerCommentCount(Database& db, int64_t post_id) {
  auto done = db.UpdatePrepared(
      "UPDATE nb_posts SET comment_count = CASE WHEN comment_count > 0 THEN comment_count - 1 "
      "ELSE 0 END WHERE id = ?",
      {post_id});
  if (!done) logf("comment count of post {}: {}", post_id, done.error().message());
}

}  // namespace

std::string_view trashedByName(TrashedBy by) {
  switch (by) {
    case TrashedBy::kAuthor:
      return "author";
    case TrashedBy::kModerator:
      return "moderator";
    case TrashedBy::kReport:
      return "report";
    case TrashedBy::kConsole:
      return "console";
  }
  return "";
}

bool trashPost(App& app, int64_t post_id, TrashedBy by, int64_t author_id) {
  auto db = DB();
  if (!db || post_id <= 0 || (by == TrashedBy::kAuthor && author_id <= 0)) return false;
  // Trashing also takes a post out of the pinned and featured zones and off the schedule.
  std::string sql =
      "UPDATE nb_posts SET status = 0, trashed_by = ?, publish_at = 0, sticky = 0, "
      "sticky_scope = '', sticky_until = 0, sticky_sort = 0, sticky_by = 0, sticky_at = 0, "
      "is_featured = 0, featured_at = 0, featured_by = 0, featured_sort = 0, updated_at = ? "
      "WHERE id = ?";
  Args args = {std::string(trashedByName(by)), now(), post_id};
  if (by == TrashedBy::kAuthor) {
    sql += " AND user_id = ? AND status IN (1, 2)";
    args.push_back(author_id);
  } else if (by == TrashedBy::kReport) {
    // Removing reported content must leave nothing to publish later, so a scheduled post goes
    // to the trash too.
    sql += " AND status IN (1, 2)";
  } else {
    sql += " AND status = 1";
  }
  auto changed = db->UpdatePrepared(sql, args);
  if (!changed) logf("trash post {}: {}", post_id, changed.error().message());
  if (!changed || *changed == 0) return false;
  refreshPostTagKeys(*db, post_id);
  onPostSoftDeleted(app, post_id);
  return true;
}

Result<bool> restoreTrashedPost(int64_t post_id) {
  auto db = DB();
  if (!db) return Error("no database");
  auto changed = db->UpdatePrepared(
      "UPDATE nb_posts SET status = 1, trashed_by = '', updated_at = ? "
      "WHERE id = ? AND status = 0",
      {now(), post_id});
  if (!changed) return changed.error();
  if (*changed == 0) return false;
  refreshPostTagKeys(*db, post_id);
  return true;
}

int64_t softDeleteOwnPosts(App& app, int64_t user_id, const std::vector<int64_t>& ids) {
  if (user_id <= 0 || ids.empty()) return 0;
  int64_t count = 0;
  for (int64_t post_id : ids) {
    if (trashPost(app, post_id, TrashedBy::kAuthor, user_id)) ++count;
  }
  return count;
}

int64_t restoreOwnPosts(App& /*app*/, int64_t user_id, const std::vector<int64_t>& ids) {
  auto db = DB();
  if (!db || user_id <= 0 || ids.empty()) return 0;
  const int64_t at = now();
  int64_t count = 0;
  for (int64_t post_id : ids) {
    // Posts a moderator, a report or the console put in the trash stay there.
    auto changed = db->UpdatePrepared(
        "UPDATE nb_posts SET status = 1, trashed_by = '', updated_at = ? "
        "WHERE id = ? AND user_id = ? AND status = 0 AND trashed_by = 'author'",
        {at, post_id, user_id});
    if (!changed) logf("restore post {}: {}", post_id, changed.error().message());
    if (changed && *changed > 0) {
      refreshPostTagKeys(*db, post_id);
      ++count;
    }
  }
  return count;
}

int64_t softDeleteOwnComments(App& app, int64_t user_id, const std::vector<int64_t>& ids) {
  auto db = DB();
  if (!db || user_id < 1 || ids.empty()) return 0;
  int64_t count = 0;
  for (int64_t comment_id : ids) {
    auto post = db->GetOnePrepared(
        "SELECT post_id FROM nb_comments WHERE id = ? AND user_id = ? AND status = 1",
        {comment_id, user_id});
    if (!post || post->is_null()) continue;
    const int64_t post_id = AsInt64(*post);
    if (!trashOwnComment(*db, user_id, comment_id)) continue;
    lowerCommentCount(*db, post_id);
    onCommentSoftDeleted(app, comment_id, post_id);
    ++count;
  }
  return count;
}

}  // namespace nb
