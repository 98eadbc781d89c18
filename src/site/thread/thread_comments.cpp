#include "site/thread/thread_comments.h"

#include <string>
#include <unordered_set>

#include "attach/enrich/enrich.h"
#include "attach/refs/attach_refs.h"
#include "posts/render/body.h"
#include "site/thread/body_headings.h"

namespace nb {
namespace {

std::unordered_set<int64_t> boardModerators(int64_t board_id) {
  std::unordered_set<int64_t> ids;
  std::shared_ptr<Database> db = DB();
  if (!db) return ids;
  auto rows = db->GetAllPrepared("SELECT user_id FROM nb_board_mods WHERE board_id=?", {board_id});
  if (!rows) return ids;
  for (const Row& row : *rows) ids.insert(AsInt64(Col(row, "user_id")));
  return ids;
}

}  // namespace

Rows loadThreadComments(int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  auto rows = db->GetAllPrepared(
      "SELECT c.*, u.username, u.display_name, u.profile_slug FROM nb_comments c "
      "JOIN nb_users u ON u.id=c.user_id WHERE c.post_id=? AND c.status=1",
      {post_id});
  return rows ? std::move(*rows) : Rows{};
}

Rows decorateComments(App& app, Rows comments, int64_t post_author_id, int64_t board_id) {
  const std::unordered_set<int64_t> moderators = boardModerators(board_id);
  for (Row& comment : comments) {
    const int64_t user_id = AsInt64(Col(comment, "user_id"));
    comment["is_op"] = user_id == post_author_id;
    comment["is_mod"] = moderators.contains(user_id);
    const int64_t comment_id = AsInt64(Col(comment, "id"));
    std::string body = healCommentBodyQuarnelURLs(comment_id, AsString(Col(comment, "body")));
    comment["body_html"] = demoteBodyHeadings(
        enrichAttachHTMLScoped(app, RenderBody(body), "comment", comment_id));
    comment["body"] = std::move(body);
  }
  return comments;
}

}  // namespace nb
