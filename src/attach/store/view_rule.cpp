// Who may fetch an attachment: its uploader and administrators always; everyone else only
// through a live post or comment of the uploader's own that uses it, or a public place outside
// posts (an avatar, an announcement, a site page or setting) that holds its address. Another
// member's link never opens a file: ids run in sequence, and a post of links would otherwise
// publish every upload of the site.
#include "attach/store/attach_rows.h"
#include "attach/store/outside_uses.h"

namespace nb {
namespace {

// A reference counts for everyone when the uploader wrote it and its post (or its comment and
// that comment's post) is published in an open board. Other kinds of reference are public by
// nature.
constexpr const char* kLiveReference =
    "SELECT 1 FROM nb_attachment_refs r "
    "LEFT JOIN nb_comments c ON r.target_type = 'comment' AND c.id = r.target_id "
    "LEFT JOIN nb_posts p ON p.id = CASE r.target_type WHEN 'post' THEN r.target_id "
    "WHEN 'comment' THEN c.post_id END "
    "LEFT JOIN nb_boards b ON b.id = p.board_id "
    "WHERE r.attach_id = ? AND (r.target_type NOT IN ('post', 'comment') OR "
    "(p.status = 1 AND b.status = 1 AND "
    "((r.target_type = 'post' AND p.user_id = ?) OR (c.status = 1 AND c.user_id = ?)))) "
    "LIMIT 1";

bool signedInAs(App& app, const http::Request& req, int64_t user_id) {
  auto member = app.Sess.FromRequest(req, "user");
  return member && member->UserID > 0 && member->UserID == user_id;
}

}  // namespace

bool attachOpenToEveryone(const Row& row) {
  auto db = DB();
  if (!db) return false;
  const int64_t owner = AsInt64(Col(row, "user_id"));
  auto live = db->GetOnePrepared(kLiveReference, {AsInt64(Col(row, "id")), owner, owner});
  if (!live) return false;
  if (!live->is_null()) return true;
  Result<bool> outside = attachUsedOutsidePosts(*db, row, cachedSitePagesText());
  return outside && *outside;
}

bool canSignAttachFor(App& app, const http::Request& req, const Row& row) {
  if (app.Sess.FromRequest(req, "admin") != nullptr) return true;
  if (signedInAs(app, req, AsInt64(Col(row, "user_id")))) return true;
  return attachOpenToEveryone(row);
}

bool canViewLocalAttach(App& app, const http::Request& req, const Row* row) {
  return !row || canSignAttachFor(app, req, *row);
}

}  // namespace nb
