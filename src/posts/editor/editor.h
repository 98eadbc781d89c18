#pragma once
// The post editor page at /post: a new post, or an edit of one of the member's own live posts.
// The page only reads; its form is sent by script to /api/v1/post or /api/v1/post/update.
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// GET /post (any method): ?id=<post> edits that post, ?board_id=<board> preselects a board.
void pagePost(App& app, http::Request& req, http::Response& res);

// Status 404 with a notice offering a new post, the member's posts and the home page.
void pagePostEditUnavailable(App& app, http::Request& req, http::Response& res);

// What an editor request comes to for a signed-in member: the page data, or (edit_unavailable)
// the notice instead.
struct EditorPage {
  bool edit_unavailable = false;
  Value data;
};
EditorPage buildEditorPage(App& app, const http::Request& req, const Session& user);

// The sign-in address for a visitor: "/login?next=" and the escaped way back to the editor.
std::string editorSignInAddress(const http::Request& req);

// Every live board with id, slug, name, description and cat_name, ordered by the category's
// sort_order, the board's sort_order, then id. Empty when the read fails.
Rows liveEditorBoards();

}  // namespace nb
