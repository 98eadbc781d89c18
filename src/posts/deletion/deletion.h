#pragma once
// The trash of posts and comments: the one way any post goes there (trashPost), and members
// moving their own posts and comments there and bringing their own posts back. Nothing is
// removed for good here; a trashed post or comment has status 0.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// Who moved a post to the trash, kept in nb_posts.trashed_by while the post is there. An author
// may bring back only what the author trashed; the rest stays for the console to decide.
enum class TrashedBy { kAuthor, kModerator, kReport, kConsole };
std::string_view trashedByName(TrashedBy by);

// Moves one post to the trash: status 0, off the schedule, unpinned and unfeatured, `by`
// recorded; then the attachment trash hook. For kAuthor the post must be `author_id`'s own,
// live or scheduled; for kReport live or scheduled; otherwise it must be live. True when the
// post changed; an error (nothing changed) when the database failed.
Result<bool> trashPost(App& app, int64_t post_id, TrashedBy by, int64_t author_id = 0);

// Brings a trashed post back whoever trashed it (the console's restore): status 1, trashed_by
// cleared, updated_at now; its former pin and featured mark stay cleared. False when it was not
// in the trash.
Result<bool> restoreTrashedPost(int64_t post_id);

// Moves a live comment to the trash whoever wrote it (a report's removal; the post's comment
// count stays as it was), then the attachment trash hook. False when it was not live.
Result<bool> trashComment(App& app, int64_t comment_id);

// Each returns how many rows it changed; other members' rows, unknown ids and rows already in
// the target state are skipped silently. Each row changes in a transaction of its own; a
// database failure stops the batch with its error (the rows before it stay changed).
Result<int64_t> softDeleteOwnPosts(App& app, int64_t user_id, const std::vector<int64_t>& ids);
Result<int64_t> restoreOwnPosts(App& app, int64_t user_id, const std::vector<int64_t>& ids);
Result<int64_t> softDeleteOwnComments(App& app, int64_t user_id, const std::vector<int64_t>& ids);

// POST /api/v1/post/delete (id), /api/v1/post/batch (op delete|restore, ids) and
// /api/v1/comment/batch (op delete, ids).
void apiDeletePost(App& app, http::Request& req, http::Response& res);
void apiBatchPosts(App& app, http::Request& req, http::Response& res);
void apiBatchComments(App& app, http::Request& req, http::Response& res);

}  // namespace nb
