// Moving posts and comments to the trash, and members bringing their own posts back.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/refs/post_restore.h"
#include "core/db/database.h"
#include "core/db/transaction_end.h"
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "posts/comments/live_comments.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/member_counts.h"
#include "posts/counts/pinned_lists.h"
#include "posts/deletion/deletion.h"
#include "posts/tags/tags.h"

namespace nb {
namespace {

// The comment to status 0 when it is live (and `user_id`'s own, unless user_id is 0).
Result<bool> hideLiveComment(Database& db, int64_t user_id, int64_t comment_id) {
  auto changed = user_id > 0 ? db.UpdatePrepared(
                                   "UPDATE nb_comments SET status = 0 WHERE id = ? "
                                   "AND user_id = ? AND status = 1",
                                   {comment_id, user_id})
                             : db.UpdatePrepared(
                                   "UPDATE nb_comments SET status = 0 WHERE id = ? AND status = 1",
                                   {comment_id});
  if (!changed) return changed.error();
  return *changed > 0;
}

Error lowerCommentCount(Database& db, int64_t post_id) {
  auto done = db.UpdatePrepared(
      "UPDATE nb_posts SET comment_count = CASE WHEN comment_count > 0 THEN comment_count - 1 "
      "ELSE 0 END WHERE id = ?",
      {post_id});
  return errorOf(done);
}

// One comment to the trash with the attachment hook (and the post's count when `lower_count`);
// false when it was not live (or not `user_id`'s own, unless user_id is 0).
Result<bool> trashOneComment(App& app, Database& db, int64_t user_id, int64_t comment_id,
                             bool lower_count) {
  bool trashed = false;
  int64_t post_id = 0;
  Error failed = db.WithTx([&](Tx&) -> Error {
    auto comment = db.GetAllPrepared(
        "SELECT post_id, user_id FROM nb_comments WHERE id = ? AND status = 1 FOR UPDATE",
        {comment_id});
    if (!comment) return comment.error();
    if (comment->empty()) return {};
    post_id = AsInt64(Col(comment->front(), "post_id"));
    Result<bool> changed = hideLiveComment(db, user_id, comment_id);
    if (!changed) return changed.error();
    if (!*changed) return {};
    if (Error error = addMemberLiveComments(db, AsInt64(Col(comment->front(), "user_id")), -1)) {
      return error;
    }
    if (lower_count) {
      if (Error error = lowerCommentCount(db, post_id)) return error;
    }
    if (Error error = onCommentSoftDeleted(app, comment_id, post_id)) return error;
    trashed = true;
    return {};
  });
  if (trashed) forgetLiveComments(post_id);
  if (failed) {
    logf("delete comment {}: {}", comment_id, failed.message());
    return failed;
  }
  return trashed;
}

constexpr int64_t kLiveStatus = 1;

// A post's board and status.
struct PostPlace {
  int64_t board_id = 0;
  int64_t status = 0;
};

std::optional<PostPlace> readPostPlace(Database& db, int64_t post_id, bool for_update) {
  // By the primary key: one row at most, and no LIMIT after FOR UPDATE.
  Result<Rows> rows = db.GetAllPrepared(
      for_update ? "SELECT board_id, status FROM nb_posts WHERE id = ? FOR UPDATE"
                 : "SELECT board_id, status FROM nb_posts WHERE id = ?",
      {post_id});
  if (!rows || rows->empty()) return std::nullopt;
  const Row& row = rows->front();
  return PostPlace{AsInt64(Col(row, "board_id")), AsInt64(Col(row, "status"))};
}

// A status write as the kept board counts follow it (beginLivePostShift).
struct StatusWrite {
  int64_t post_id = 0;
  bool to_live = false;
  uint64_t ticket = 0;
  std::optional<PostPlace> before;  // read under the row's lock; none while not read
  bool written = false;             // the statement changed the row
};

// Once the transaction has ended: a write that moved the post into or out of the live posts is
// read back, which tells whether it was committed (the status written) or rolled back (the
// status before); anything else, or another board, cannot be told apart from another writer's
// change, and the counts are counted again.
void settleStatusWrite(Database& db, const StatusWrite& write) {
  const bool moves =
      write.written && write.before && (write.before->status == kLiveStatus) != write.to_live;
  if (!moves) return endLivePostShift(write.ticket, std::nullopt);
  const std::optional<PostPlace> after = readPostPlace(db, write.post_id, false);
  if (!after || after->board_id != write.before->board_id) {
    return abandonLivePostShift(write.ticket);
  }
  if (after->status == write.before->status) return endLivePostShift(write.ticket, std::nullopt);
  if ((after->status == kLiveStatus) != write.to_live) return abandonLivePostShift(write.ticket);
  endLivePostShift(write.ticket,
                   LivePostShift{write.post_id, after->board_id, write.to_live ? 1 : -1});
}

// The post's status change (to live when `to_live`, else out of the live posts), its tag rows'
// copy, its author's live-post number and `more` in one transaction; false (nothing kept) when
// the statement changed no row. `member_id`: the member whose own request changes it (0 for a
// moderator's, a report's or the console's). The kept board counts move by the post's board.
Result<bool> changePostStatus(const std::shared_ptr<Database>& db, int64_t post_id,
                              int64_t member_id, bool to_live, const std::string& sql,
                              const Args& args, const std::function<Error()>& more) {
  bool changed_any = false;
  std::vector<uint64_t> untold;  // shifts of a handle without transactions: told as unknown
  Error failed = db->WithTx([&](Tx&) -> Error {
    auto write = std::make_shared<StatusWrite>();
    write->post_id = post_id;
    write->to_live = to_live;
    write->ticket = beginLivePostShift(post_id);
    if (inTransaction()) {
      afterTransactionEnds([db, write] { settleStatusWrite(*db, *write); });
    } else {
      untold.push_back(write->ticket);
    }
    write->before = readPostPlace(*db, post_id, true);
    auto changed = db->UpdatePrepared(sql, args);
    if (!changed) return changed.error();
    if (*changed == 0) return {};
    write->written = true;
    if (Error error = refreshPostTagKeys(*db, post_id)) return error;
    if (Error error = recountAuthorLivePosts(*db, post_id)) return error;
    if (more) {
      if (Error error = more()) return error;
    }
    changed_any = true;
    return {};
  });
  for (uint64_t ticket : untold) abandonLivePostShift(ticket);
  if (failed) return failed;
  if (changed_any) {
    notePinnedListsChanged(member_id);
    noteLivePostsShifted(member_id);
  }
  return changed_any;
}

// A removal of a post its author has already put in the trash makes the removal the reason it
// is there, so that the author can no longer bring it back.
Error claimAuthorTrashedPost(Database& db, int64_t post_id, TrashedBy by) {
  auto claimed = db.UpdatePrepared(
      "UPDATE nb_posts SET trashed_by = ? WHERE id = ? AND status = 0 AND trashed_by = 'author'",
      {std::string(trashedByName(by)), post_id});
  if (!claimed) logf("trash post {}: {}", post_id, claimed.error().message());
  return errorOf(claimed);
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

Result<bool> trashPost(App& app, int64_t post_id, TrashedBy by, int64_t author_id) {
  auto db = DB();
  if (!db) return Error("no database");
  if (post_id <= 0 || (by == TrashedBy::kAuthor && author_id <= 0)) return false;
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
  Result<bool> trashed = changePostStatus(db, post_id, author_id, false, sql, args,
                                          [&] { return onPostSoftDeleted(app, post_id); });
  if (!trashed) {
    logf("trash post {}: {}", post_id, trashed.error().message());
    return trashed;
  }
  if (!*trashed && by != TrashedBy::kAuthor) {
    if (Error error = claimAuthorTrashedPost(*db, post_id, by)) return error;
  }
  return trashed;
}

Result<bool> restoreTrashedPost(int64_t post_id) {
  auto db = DB();
  if (!db) return Error("no database");
  return changePostStatus(db, post_id, 0, true,
                          "UPDATE nb_posts SET status = 1, trashed_by = '', updated_at = ? "
                          "WHERE id = ? AND status = 0",
                          {now(), post_id}, [&] { return onPostRestored(post_id); });
}

Result<int64_t> softDeleteOwnPosts(App& app, int64_t user_id, const std::vector<int64_t>& ids) {
  if (user_id <= 0 || ids.empty()) return 0;
  int64_t count = 0;
  for (int64_t post_id : ids) {
    Result<bool> trashed = trashPost(app, post_id, TrashedBy::kAuthor, user_id);
    if (!trashed) return trashed.error();
    if (*trashed) ++count;
  }
  return count;
}

Result<int64_t> restoreOwnPosts(App& /*app*/, int64_t user_id, const std::vector<int64_t>& ids) {
  auto db = DB();
  if (!db) return Error("no database");
  if (user_id <= 0 || ids.empty()) return 0;
  const int64_t at = now();
  int64_t count = 0;
  for (int64_t post_id : ids) {
    // Posts a moderator, a report or the console put in the trash stay there.
    Result<bool> restored =
        changePostStatus(db, post_id, user_id, true,
                         "UPDATE nb_posts SET status = 1, trashed_by = '', updated_at = ? "
                         "WHERE id = ? AND user_id = ? AND status = 0 AND trashed_by = 'author'",
                         {at, post_id, user_id}, [&] { return onPostRestored(post_id); });
    if (!restored) {
      logf("restore post {}: {}", post_id, restored.error().message());
      return restored.error();
    }
    if (*restored) ++count;
  }
  return count;
}

Result<bool> trashComment(App& app, int64_t comment_id) {
  auto db = DB();
  if (!db) return Error("no database");
  if (comment_id < 1) return false;
  return trashOneComment(app, *db, 0, comment_id, false);
}

Result<int64_t> softDeleteOwnComments(App& app, int64_t user_id, const std::vector<int64_t>& ids) {
  auto db = DB();
  if (!db) return Error("no database");
  if (user_id < 1 || ids.empty()) return 0;
  int64_t count = 0;
  for (int64_t comment_id : ids) {
    Result<bool> trashed = trashOneComment(app, *db, user_id, comment_id, true);
    if (!trashed) return trashed.error();
    if (*trashed) ++count;
  }
  return count;
}

}  // namespace nb
