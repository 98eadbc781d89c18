#pragma once
// The console's posts: the list of every post with its filters, hiding and restoring one post,
// and the trash, where hidden posts are restored or deleted for good.
#include <cstdint>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// The filters of the posts page as they apply: an empty text (or 0) is a filter that does not.
struct AdminPostFilters {
  std::string q;
  std::string board_id_text;  // as given (trimmed), kept for the page links
  int64_t board_id = 0;       // at least 1 when the board filter applies
  std::string status;         // "0" or "1"
  std::string post_type;      // "text" or "link"
  std::string featured;       // "0" or "1"
};
AdminPostFilters readAdminPostFilters(const http::Request& req);

// The text, type and featured filters of the posts page look through this many of the newest
// posts (20,000); 0 restores that.
void setAdminPostRowFilterWindowForTesting(int64_t posts);

// Adds display_name (the user name when blank), hot_score_s, boost_on and, with a boost in
// force, boost_label and boost_title, and feed_pool_url.
void decorateAdminPostRow(Row& row, int64_t now);

// GET /admin/posts and /admin/trash (tab "posts" or "attach"); `data` holds the chrome.
void pageAdminPosts(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminTrash(App& app, http::Request& req, http::Response& res, Value& data);
void pageAdminTrashAttach(App& app, http::Request& req, http::Response& res, Value& data);

// POST /api/v1/admin/post (post_id, op hide|restore) and /api/v1/admin/trash (op purge|restore,
// ids or id), after the console router's session, CSRF and audit steps.
void apiAdminPost(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminTrash(App& app, http::Request& req, http::Response& res, const Session& admin);

// After trashes, restores or purges of trashed posts: the side panel counts again, the board post
// counts (moved by each post's shift) are read again, and the administrator's own member pages
// never show them from before the change.
void refreshPostCounts(const Session& admin);

// Deletes one post for good, in one transaction, only while it is still in the trash: its
// favorites, tag links, votes on it and its comments, the attachment references of both, its
// comments and the row, and with an administrator (`admin_id` above 0) the moderation-log line
// "trash_purge". `attach_ids` are the attachments the purge job may then delete.
struct PostPurge {
  enum class Outcome { kPurged, kNotInTrash, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::vector<int64_t> attach_ids;
};
PostPurge purgePostCascade(App& app, int64_t post_id, int64_t admin_id = 0);

}  // namespace nb
