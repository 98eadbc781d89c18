// POST /api/v1/post/update: a member edits one of their own live posts.
#include <optional>

#include "attach/refs/attach_refs.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"
#include "posts/scores/scores.h"
#include "posts/tags/tags.h"
#include "posts/write/post_write.h"
#include "posts/write/write_steps.h"

namespace nb {

namespace {

using write_detail::Check;
using write_detail::PostForm;
using write_detail::Refusal;

// The whole edit as it will be stored. checkEdit fills the fields after the form before the
// transaction opens, so a refusal leaves the stored post untouched.
struct EditedPost {
  PostForm form;
  std::string slug;
  double quality = 0;
  double hot = 0;
  bool boost_ended = false;
  std::vector<int64_t> tag_ids;
};

// The row must belong to the member and be live. No database, a failed query and no matching row
// all come back as nullopt, so the caller answers each with the same 404.
std::optional<Row> ownLivePost(int64_t post_id, int64_t member_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return std::nullopt;
  auto row = db->GetRowPrepared(
      "SELECT id, board_id, score, created_at, admin_boost, boost_until FROM nb_posts "
      "WHERE id = ? AND user_id = ? AND status = 1 LIMIT 1",
      {post_id, member_id});
  return row ? *row : std::nullopt;
}

int64_t liveCommenterCount(int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  auto count = db->GetOnePrepared(
      "SELECT COUNT(DISTINCT user_id) FROM nb_comments WHERE post_id = ? AND status = 1",
      {post_id});
  return count ? AsInt64(*count) : 0;
}

// Mixes the submitted text with what the member cannot edit here: the stored score, creation time
// and boost. Quality is set first because the feed score takes it as input.
void scoreEdit(App& app, const Row& stored, EditedPost& edit) {
  const PostForm& form = edit.form;
  const int64_t current = now();
  const int64_t age_sec = current - AsInt64(Col(stored, "created_at"));
  // A creation time ahead of the clock counts as 0 minutes; 119 seconds count as 1.
  const int64_t age_minutes = age_sec > 0 ? age_sec / 60 : 0;
  edit.quality = ComputeQuality(form.title, form.body, form.post_type,
                                liveCommenterCount(AsInt64(Col(stored, "id"))), age_minutes);
  const BoostState boost = applyExpiredBoost(app, stored);
  edit.boost_ended = boost.Ended;
  edit.hot = ComputeFeedScore(AsInt64(Col(stored, "score")), edit.quality,
                              static_cast<double>(age_sec) / 3600.0, boost.Boost, boost.BoostUntil,
                              current);
}

// The steps depend on their order: the board falls back to the stored one before it is checked,
// and the slug and scores are made from text that has passed. The edit is changed along the way,
// so after a refusal it is only part filled.
Check checkEdit(App& app, const http::Request& req, const Row& stored, EditedPost& edit) {
  PostForm& form = edit.form;
  if (form.board_id < 1) form.board_id = AsInt64(Col(stored, "board_id"));
  if (Check refused = write_detail::checkBoardLive(req, form.board_id)) return refused;
  if (Check refused = write_detail::checkTitleAndBody(req, form)) return refused;
  if (Check refused = write_detail::checkLinkAndImages(req, form)) return refused;
  edit.slug = NormalizePostSlug(form.slug, form.title);
  scoreEdit(app, stored, edit);
  auto tag_ids = resolvePostTagIDs(app, form.tags);
  if (!tag_ids) return Refusal{400, tag_ids.error().message(), "tags"};
  edit.tag_ids = std::move(*tag_ids);
  return std::nullopt;
}

Result<int64_t> updatePost(int64_t post_id, int64_t member_id, const EditedPost& edit) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  const PostForm& form = edit.form;
  const int64_t current = now();
  // Fixed text without placeholders, so the values below keep their order whether or not it is
  // spliced in.
  const std::string boost_reset =
      edit.boost_ended ? ", admin_boost = 0, boost_until = 0, boost_note = ''" : "";
  Result<int64_t> changed = db->UpdatePrepared(
      "UPDATE nb_posts SET board_id = ?, post_type = ?, title = ?, slug = ?, body = ?, "
      "link_url = ?, image_count = ?, quality = ?, hot_score = ?, updated_at = ?, "
      "edited_at = ?" +
          boost_reset + " WHERE id = ? AND user_id = ?",
      {form.board_id, form.post_type, form.title, edit.slug, form.body, form.link_url,
       CountMarkdownImages(form.body), edit.quality, edit.hot, current, current, post_id,
       member_id});
  notePinnedListsChanged(member_id);  // a featured or pinned post shows its new title and body
  return changed;
}

}  // namespace

void apiUpdatePost(App& app, http::Request& req, http::Response& res) {
  // No rate rule is given, so edits are not rate-limited here and the message key can stay empty.
  // A null session means the guard has already written the answer.
  SessionPtr session = write_detail::guardMemberWrite(app, req, res, {nullptr, "", "post.create"});
  if (!session) return;
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return write_detail::answerRefusal(res, write_detail::refusalOf(req, 400, "api.t114"));
  const int64_t post_id = *id;
  // Ownership is settled before the form is read, and the row then supplies the board, score and
  // boost that checkEdit needs.
  std::optional<Row> stored = ownLivePost(post_id, session->UserID);
  if (!stored)
    return write_detail::answerRefusal(res, write_detail::refusalOf(req, 404, "api.t115"));
  EditedPost edit;
  if (Check refused = write_detail::readPostForm(req, edit.form, session->UserID)) {
    return write_detail::answerRefusal(res, *refused);
  }
  if (Check refused = checkEdit(app, req, *stored, edit)) {
    return write_detail::answerRefusal(res, *refused);
  }
  std::shared_ptr<Database> db = DB();
  std::vector<std::string> missing;
  // The row, its tags and its attachments are written in one transaction; an error from one step
  // becomes `failed` and the later steps do not run. The missing files are used only after
  // success.
  Error failed = db ? db->WithTx([&](Tx&) -> Error {
    Result<int64_t> updated = updatePost(post_id, session->UserID, edit);
    if (!updated) return updated.error();
    auto saved = write_detail::afterPostSaved(session->UserID, post_id, edit.form, edit.tag_ids);
    if (!saved) return saved.error();
    missing = std::move(*saved);
    return {};
  })
                    : Error("no database");
  forgetPostTags(post_id);  // a view during the write may have kept the old tags
  // The board's hot posts show the new title, and the post may have changed boards; noted once
  // the write is committed, for the same reason.
  noteLivePostsChanged(session->UserID);
  // updatePost noted this too, but before the commit, when a view could still read the old rows.
  notePinnedListsChanged(session->UserID);
  // Tested after the three calls above, so those run for a failed save too. The cause goes to the
  // log; the member gets a translated message without it.
  if (failed) {
    logf("[post] member {}: post {} could not be saved: {}", session->UserID, post_id,
         failed.message());
    return write_detail::answerRefusal(res, write_detail::refusalOf(req, 500, "ui.s041"));
  }
  // Built from the slug just saved, so the answer carries the post's current address.
  Value answer = {{"id", post_id}, {"url", TopicPath(post_id, edit.slug)}};
  write_detail::addMissingFiles(answer, missing);
  jsonOK(res, answer, write_detail::translate(req, "api.t213"));
}

}  // namespace nb
