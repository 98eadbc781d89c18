// POST /api/v1/post: a new post, published at once or scheduled.
#include "attach/refs/attach_refs.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/member_counts.h"
#include "posts/scores/scores.h"
#include "posts/tags/tags.h"
#include "posts/write/post_write.h"
#include "posts/write/publish_time.h"
#include "posts/write/write_steps.h"

namespace nb {

namespace {

using write_detail::Check;
using write_detail::PostForm;
using write_detail::Refusal;

// Filled in two steps, the form by readPostForm and the rest by checkNewPost; after that
// insertPost and createdAnswer only read it.
struct NewPost {
  PostForm form;
  std::string slug;
  double quality = 0;
  double hot = 0;
  std::vector<int64_t> tag_ids;
  int64_t publish_at = 0;  // 0: published now
};

// An empty result means the post may be stored. The form's own checks come before
// resolvePostTagIDs because that call creates missing tags, so a post refused for its title,
// board, link or images adds none. It also runs before the transaction in apiCreatePost opens.
Check checkNewPost(App& app, const http::Request& req, NewPost& post) {
  PostForm& form = post.form;
  if (Check refused = write_detail::checkTitleAndBody(req, form)) return refused;
  if (Check refused = write_detail::checkBoardLive(req, form.board_id)) return refused;
  if (Check refused = write_detail::checkLinkAndImages(req, form)) return refused;
  post.slug = NormalizePostSlug(form.slug, form.title);
  post.quality = ComputeQuality(form.title, form.body, form.post_type, 0, 0);
  // Computed from a score of 0, since a new post has no votes yet. For a scheduled post this value
  // is provisional: publishOne computes it again when the post goes live.
  post.hot = ComputeHotParts(0, post.quality, 0).HotScore;
  auto tag_ids = resolvePostTagIDs(app, form.tags);
  if (!tag_ids) return Refusal{400, tag_ids.error().message(), "tags"};
  post.tag_ids = std::move(*tag_ids);
  auto schedule = parseSchedulePublishAt(req.FormValue("publish_at"), now());
  if (!schedule.Message.empty()) return Refusal{400, schedule.Message, "publish_at"};
  post.publish_at = schedule.PublishAt;
  return std::nullopt;
}

// Runs inside the transaction of apiCreatePost, so an error returned here undoes the whole save.
Result<int64_t> insertPost(int64_t member_id, const NewPost& post) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  const PostForm& form = post.form;
  const int64_t current = now();
  const bool scheduled = post.publish_at > 0;
  // A scheduled post is dated by its publish time, a live one by the present. With the clock at
  // 1000, publish_at 5000 stores status 2, created_at 5000 and updated_at 1000; publish_at 0
  // stores status 1 and 1000 in both.
  return db->InsertPrepared(
      "INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, link_url, "
      "image_count, quality, hot_score, status, publish_at, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {form.board_id, member_id, form.post_type, form.title, post.slug, form.body, form.link_url,
       CountMarkdownImages(form.body), post.quality, post.hot, scheduled ? 2 : 1, post.publish_at,
       scheduled ? post.publish_at : current, current});
}

// A scheduled post is not live yet, so its link leads to the member's scheduled list instead of
// the topic page.
Value createdAnswer(int64_t id, const NewPost& post) {
  if (post.publish_at > 0) {
    return {{"id", id},
            {"url", "/user/posts?status=scheduled"},
            {"scheduled", true},
            {"publish_at", post.publish_at}};
  }
  return {{"id", id}, {"url", TopicPath(id, post.slug)}, {"scheduled", false}};
}

}  // namespace

void apiCreatePost(App& app, http::Request& req, http::Response& res) {
  SessionPtr session =
      write_detail::guardMemberWrite(app, req, res, {&rate::kPost, "api.t108", "post.create"});
  if (!session) return;
  NewPost post;
  if (Check refused = write_detail::readPostForm(req, post.form, session->UserID)) {
    return write_detail::answerRefusal(res, *refused);
  }
  if (Check refused = checkNewPost(app, req, post)) {
    return write_detail::answerRefusal(res, *refused);
  }
  std::shared_ptr<Database> db = DB();
  int64_t id = 0;
  std::vector<std::string> missing;
  // The insert comes first because afterPostSaved needs the new id. Without a database the lambda
  // never runs and the request ends in the same 500 answer.
  Error failed = db ? db->WithTx([&](Tx&) -> Error {
    Result<int64_t> inserted = insertPost(session->UserID, post);
    if (!inserted) return inserted.error();
    id = *inserted;
    // A scheduled post is left out of the author's live count here; publishOne recounts it on
    // publishing.
    if (post.publish_at == 0) {
      if (Error error = addMemberLivePosts(*db, session->UserID, 1)) return error;
    }
    auto saved = write_detail::afterPostSaved(session->UserID, id, post.form, post.tag_ids);
    if (!saved) return saved.error();
    missing = std::move(*saved);
    return {};
  })
                    : Error("no database");
  if (failed) {
    logf("[post] member {}: the post could not be stored: {}", session->UserID, failed.message());
    return write_detail::answerRefusal(res, write_detail::refusalOf(req, 500, "api.s488"));
  }
  // Only after the transaction has succeeded, so a post that was rolled back is never noted as
  // live.
  if (post.publish_at == 0) noteLivePostsAdded(session->UserID);
  Value answer = createdAnswer(id, post);
  write_detail::addMissingFiles(answer, missing);
  jsonOK(res, answer, post.publish_at > 0 ? "已设置定时发布" : "发布成功");
}

}  // namespace nb
