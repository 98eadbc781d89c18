/*
 * Fills the thread page's side column from the already loaded post row, leaving to separate reads
 * only what that row lacks. attachThreadAside first writes empty values, then replaces them one by
 * one; the viewer's member id, 0 for a guest, is passed to the board counts, the subscription
 * check and the hot list. That list takes one of two paths: a viewer without blocked users gets
 * the cached list of the board, a viewer with some gets a query of their own that leaves those
 * authors out.
 */
#include "site/thread/thread_aside.h"

#include <string>

#include "core/db/settings.h"
#include "core/session/session.h"
#include "core/web/text.h"
#include "site/caches/public_caches.h"
#include "site/thread/view_count.h"

namespace nb {
namespace {

int64_t memberID(App& app, const http::Request& req) {
  SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser);
  return member ? member->UserID : 0;
}

// The board's columns come with the post; the live-post count from the short-lived per-board
// counts: counting it here would read every live post of the board on each thread view.
Value boardCard(const Row& post, int64_t viewer) {
  // A board whose status is not 1 gives no card, and the counts are then not read.
  if (AsInt64(Col(post, "board_status")) != 1) return nullptr;
  const int64_t board_id = AsInt64(Col(post, "board_id"));
  const BoardPostCounts counts = cachedBoardPostCounts(viewer);
  // A board missing from the counts shows 0 posts.
  auto found = counts.find(board_id);
  return Value{{"id", board_id},
               {"slug", Col(post, "board_slug")},
               {"name", Col(post, "board_name")},
               {"description", Col(post, "board_description")},
               {"category_id", Col(post, "board_category_id")},
               {"category_name", Col(post, "board_category_name")},
               {"category_slug", Col(post, "board_category_slug")},
               {"sub_count", Col(post, "board_sub_count")},
               {"post_count", found == counts.end() ? 0 : found->second}};
}

bool subscribed(Database& db, int64_t user_id, int64_t board_id) {
  if (user_id <= 0 || board_id <= 0) return false;
  auto row = db.GetOnePrepared("SELECT id FROM nb_subscriptions WHERE user_id=? AND board_id=?",
                               {user_id, board_id});
  // A failed read and a null row both count as not subscribed.
  return row && !row->is_null();
}

// For a viewer who blocks no one, the board's hottest posts are the same on every thread of the
// board, so they come from the short-lived per-board cache: one more than shown, less this one.
Value hotPostsForAll(App& app, int64_t board_id, int64_t post_id, int64_t viewer) {
  const int64_t limit = threadAsideHotLimit(app);
  Value list = Value::array();
  // With a limit of 6, seven rows are asked for: if this thread is among them, skipping it leaves
  // six; if it is not, the break drops the seventh.
  for (Row& row : cachedBoardHotPosts(board_id, limit + 1, viewer)) {
    if (AsInt64(Col(row, "id")) == post_id) continue;
    if (static_cast<int64_t>(list.size()) == limit) break;
    list.push_back(std::move(row));
  }
  return list;
}

Value hotPosts(App& app, Database& db, const http::Request& req, int64_t board_id,
               int64_t post_id, int64_t viewer) {
  const std::vector<int64_t> blocked = viewerBlockedUserIDs(app, req);
  if (blocked.empty()) return hotPostsForAll(app, board_id, post_id, viewer);
  std::string sql =
      "SELECT id, title, slug, score, comment_count, user_id FROM nb_posts "
      "WHERE board_id=? AND status=1 AND id<>?";
  // The values must follow the order of the placeholders: board, post, blocked ids, limit. Two
  // blocked users give NOT IN (?,?) and five values. The list is not empty here, so the
  // parentheses hold at least one placeholder.
  Args args{board_id, post_id};
  sql += " AND user_id NOT IN (";
  for (size_t i = 0; i < blocked.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    args.push_back(blocked[i]);
  }
  sql += ") ORDER BY hot_score DESC, id DESC LIMIT ?";
  args.push_back(threadAsideHotLimit(app));
  auto rows = db.GetAllPrepared(sql, args);
  Value list = Value::array();
  if (rows) {
    for (Row& row : *rows) list.push_back(std::move(row));
  }
  return list;
}

// The author's columns come with the post.
Value authorCard(const Row& post) {
  if (AsInt64(Col(post, "author_status")) != 1) return nullptr;
  Value author{{"id", Col(post, "user_id")},
               {"username", Col(post, "username")},
               {"display_name", Col(post, "display_name")},
               {"profile_slug", Col(post, "profile_slug")},
               {"avatar", Col(post, "author_avatar")},
               {"karma", Col(post, "author_karma")},
               {"status", Col(post, "author_status")},
               {"post_count", Col(post, "author_post_count")}};
  // A display name of nothing but blanks also falls back to the username.
  if (trimSpace(AsString(author["display_name"])).empty()) {
    author["display_name"] = AsString(author["username"]);
  }
  return author;
}

}  // namespace

int64_t threadAsideHotLimit(App&) {
  std::optional<int64_t> limit = parseDecimalInt64(trim(GetSetting("thread_aside_hot_limit", "6")));
  // Too low goes to the default, not to the lower bound: 2 gives 6, 3 stays 3, 40 gives 12.
  if (!limit || *limit < 3) return 6;
  return *limit > 12 ? 12 : *limit;
}

std::vector<int64_t> viewerBlockedUserIDs(App& app, const http::Request& req) {
  std::vector<int64_t> ids;
  std::shared_ptr<Database> db = DB();
  const int64_t user_id = memberID(app, req);
  if (!db || user_id <= 0) return ids;
  auto rows = db->GetAllPrepared(
      "SELECT blocked_user_id FROM nb_blocks WHERE user_id=? ORDER BY id", {user_id});
  // As for a guest, a failed read looks like blocking no one, and hotPosts then shows the shared
  // list.
  if (!rows) return ids;
  for (const Row& row : *rows) {
    const int64_t id = AsInt64(Col(row, "blocked_user_id"));
    if (id > 0) ids.push_back(id);
  }
  return ids;
}

void attachThreadAside(App& app, const http::Request& req, Value& data, const Row& post) {
  // Set before the database check, so that the keys exist for the template even without a handle.
  data["ThreadBoard"] = nullptr;
  data["BoardSubscribed"] = false;
  data["ThreadAsideHot"] = Value::array();
  data["ThreadAuthor"] = nullptr;
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  const int64_t board_id = AsInt64(Col(post, "board_id"));
  const int64_t viewer = memberID(app, req);
  data["ThreadBoard"] = boardCard(post, viewer);
  data["BoardSubscribed"] = subscribed(*db, viewer, board_id);
  data["ThreadAsideHot"] = hotPosts(app, *db, req, board_id, AsInt64(Col(post, "id")), viewer);
  data["ThreadAuthor"] = authorCard(post);
}

}  // namespace nb
