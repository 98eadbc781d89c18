// POST /api/v1/comment: a comment on a live post, and a notice for the post's author.
#include <optional>

#include "attach/refs/attach_refs.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/comments/live_comments.h"
#include "posts/counts/member_counts.h"
#include "posts/write/post_write.h"
#include "posts/write/write_steps.h"

namespace nb {

namespace {

using write_detail::answerRefusal;
using write_detail::refusalOf;

constexpr size_t kCommentMinChars = 2;
constexpr int kCommentNoticeChars = 200;

// The live post's author, or nothing.
std::optional<int64_t> livePostAuthor(Database& db, int64_t post_id) {
  auto author =
      db.GetOnePrepared("SELECT user_id FROM nb_posts WHERE id = ? AND status = 1", {post_id});
  if (!author || author->is_null()) return std::nullopt;
  return AsInt64(*author);
}

Error noticeAuthor(App& app, const Session& member, int64_t author, int64_t post_id,
                   int64_t comment_id, const std::string& body) {
  const std::string snippet =
      noticePlainSnippet(member.Username + "：" + body, kCommentNoticeChars);
  const std::string ref_url = TopicPath(post_id, "") + "#c" + std::to_string(comment_id);
  return notify(app, author, member.UserID, "comment", "收到新评论", snippet, ref_url);
}

}  // namespace

void apiComment(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = write_detail::guardMemberWrite(
      app, req, res, {&rate::kComment, "api.t116", "comment.create"});
  if (!session) return;
  if (auto refused = write_detail::checkText(req, {"body"})) return answerRefusal(res, *refused);
  // A post id that is no id names no live post.
  const int64_t post_id = formID(req, "post_id").value_or(0);
  const std::optional<int64_t> parent_id = formOptionalID(req, "parent_id");
  if (!parent_id) return answerBadID(req, res);
  const std::string body = write_detail::readBody(req, session->UserID);
  const size_t body_chars = utf8Length(body);
  if (body_chars < kCommentMinChars) return answerRefusal(res, refusalOf(req, 400, "api.t117"));
  if (body_chars > write_detail::kBodyMaxChars) {
    return answerRefusal(res, refusalOf(req, 400, "api.t111"));
  }
  if (Error err = ValidateImageCount(body, "comment")) {
    return answerRefusal(res, {400, err.message(), ""});
  }
  std::shared_ptr<Database> db = DB();
  std::optional<int64_t> author = db ? livePostAuthor(*db, post_id) : std::nullopt;
  if (!author) return answerRefusal(res, refusalOf(req, 400, "api.s408"));
  // The comment, its references, the post's and the member's counters and the author's notice:
  // all or nothing.
  int64_t comment_id = 0;
  std::vector<std::string> missing;
  Error failed = db->WithTx([&](Tx&) -> Error {
    auto inserted = db->InsertPrepared(
        "INSERT INTO nb_comments (post_id, user_id, parent_id, body, status, created_at) "
        "VALUES (?, ?, ?, ?, 1, ?)",
        {post_id, session->UserID, *parent_id, body, now()});
    if (!inserted) return inserted.error();
    comment_id = *inserted;
    // The post's and the member's rows before any attachment row, as a trash of the post and
    // the member's other writes take them.
    auto counted = db->UpdatePrepared(
        "UPDATE nb_posts SET comment_count = comment_count + 1 WHERE id = ?", {post_id});
    if (!counted) return counted.error();
    if (Error error = addMemberLiveComments(*db, session->UserID, 1)) return error;
    auto synced = SyncAttachmentRefs("comment", comment_id, body);
    if (!synced) return synced.error();
    missing = std::move(*synced);
    if (Error error = refreshHot(app, post_id)) return error;
    return noticeAuthor(app, *session, *author, post_id, comment_id, body);
  });
  forgetLiveComments(post_id);
  if (failed) {
    logf("[comment] member {} on post {}: {}", session->UserID, post_id, failed.message());
    return answerRefusal(res, refusalOf(req, 500, "api.t118"));
  }
  Value answer = {{"id", comment_id}};
  write_detail::addMissingFiles(answer, missing);
  jsonOK(res, answer, write_detail::translate(req, "api.t132"));
}

}  // namespace nb
