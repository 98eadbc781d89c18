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

// The live-post count comes from the short-lived per-board counts: counting it here would read
// every live post of the board on each thread view.
Value boardCard(Database& db, int64_t board_id) {
  auto row = db.GetRowPrepared(
      "SELECT b.id, b.slug, b.name, b.description, b.category_id, "
      "COALESCE(c.name, '') AS category_name, COALESCE(c.slug, '') AS category_slug, "
      "(SELECT COUNT(*) FROM nb_subscriptions s WHERE s.board_id=b.id) AS sub_count "
      "FROM nb_boards b LEFT JOIN nb_categories c ON c.id=b.category_id AND c.status=1 "
      "WHERE b.id=? AND b.status=1",
      {board_id});
  if (!row || !*row) return nullptr;
  Value card = std::move(**row);
  const BoardPostCounts counts = cachedBoardPostCounts();
  auto found = counts.find(board_id);
  card["post_count"] = found == counts.end() ? 0 : found->second;
  return card;
}

bool subscribed(Database& db, int64_t user_id, int64_t board_id) {
  if (user_id <= 0 || board_id <= 0) return false;
  auto row = db.GetOnePrepared("SELECT id FROM nb_subscriptions WHERE user_id=? AND board_id=?",
                               {user_id, board_id});
  return row && !row->is_null();
}

Value hotPosts(App& app, Database& db, const http::Request& req, int64_t board_id,
               int64_t post_id) {
  std::string sql =
      "SELECT id, title, slug, score, comment_count, user_id FROM nb_posts "
      "WHERE board_id=? AND status=1 AND id<>?";
  Args args{board_id, post_id};
  const std::vector<int64_t> blocked = viewerBlockedUserIDs(app, req);
  if (!blocked.empty()) {
    sql += " AND user_id NOT IN (";
    for (size_t i = 0; i < blocked.size(); ++i) {
      sql += i == 0 ? "?" : ",?";
      args.push_back(blocked[i]);
    }
    sql += ")";
  }
  sql += " ORDER BY hot_score DESC, id DESC LIMIT ?";
  args.push_back(threadAsideHotLimit(app));
  auto rows = db.GetAllPrepared(sql, args);
  Value list = Value::array();
  if (rows) {
    for (Row& row : *rows) list.push_back(std::move(row));
  }
  return list;
}

Value authorCard(Database& db, int64_t user_id) {
  auto row = db.GetRowPrepared(
      "SELECT u.id, u.username, u.display_name, u.profile_slug, u.avatar, u.karma, u.status, "
      "u.post_count FROM nb_users u WHERE u.id=?",
      {user_id});
  if (!row || !*row || AsInt64(Col(**row, "status")) != 1) return nullptr;
  Row author = **row;
  if (trimSpace(AsString(Col(author, "display_name"))).empty()) {
    author["display_name"] = AsString(Col(author, "username"));
  }
  return author;
}

}  // namespace

int64_t threadAsideHotLimit(App&) {
  std::optional<int64_t> limit = parseDecimalInt64(trim(GetSetting("thread_aside_hot_limit", "6")));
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
  if (!rows) return ids;
  for (const Row& row : *rows) {
    const int64_t id = AsInt64(Col(row, "blocked_user_id"));
    if (id > 0) ids.push_back(id);
  }
  return ids;
}

void attachThreadAside(App& app, const http::Request& req, Value& data, const Row& post) {
  data["ThreadBoard"] = nullptr;
  data["BoardSubscribed"] = false;
  data["ThreadAsideHot"] = Value::array();
  data["ThreadAuthor"] = nullptr;
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  const int64_t board_id = AsInt64(Col(post, "board_id"));
  data["ThreadBoard"] = boardCard(*db, board_id);
  data["BoardSubscribed"] = subscribed(*db, memberID(app, req), board_id);
  data["ThreadAsideHot"] = hotPosts(app, *db, req, board_id, AsInt64(Col(post, "id")));
  data["ThreadAuthor"] = authorCard(*db, AsInt64(Col(post, "user_id")));
}

}  // namespace nb
