#pragma once
// Members move their own posts and comments to the trash and bring their own posts back.
// Nothing is removed for good here; a trashed post or comment has status 0.
#include <cstdint>
#include <vector>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// The form field "ids" as distinct positive ids in input order, at most 100: the first value
// when it is not blank (a comma list), else every value of the field joined with ",".
std::vector<int64_t> parseIDList(const http::Request& req);

// Each returns how many rows it changed; other members' rows, unknown ids and rows already in
// the target state are skipped silently.
int64_t softDeleteOwnPosts(App& app, int64_t user_id, const std::vector<int64_t>& ids);
int64_t restoreOwnPosts(App& app, int64_t user_id, const std::vector<int64_t>& ids);
int64_t softDeleteOwnComments(App& app, int64_t user_id, const std::vector<int64_t>& ids);

// POST /api/v1/post/delete (id), /api/v1/post/batch (op delete|restore, ids) and
// /api/v1/comment/batch (op delete, ids).
void apiDeletePost(App& app, http::Request& req, http::Response& res);
void apiBatchPosts(App& app, http::Request& req, http::Response& res);
void apiBatchComments(App& app, http::Request& req, http::Response& res);

}  // namespace nb
