// Who may fetch an attachment: its uploader and administrators always; everyone else only
// through a live post or comment of the uploader's own that uses it, or a public place outside
// posts (an avatar, an announcement, a site page or setting) that holds its address. Another
// member's link never opens a file: ids run in sequence, and a post of links would otherwise
// publish every upload of the site.
#include "attach/store/attach_rows.h"
#include "attach/store/outside_uses.h"

#include <optional>
#include <unordered_set>

namespace nb {
namespace {

// The ids among the placeholders whose reference counts for everyone: the uploader wrote it and
// its post (or its comment and that comment's post) is published in an open board. Other kinds
// of reference are public by nature.
constexpr const char* kLiveReferencesHead =
    "SELECT DISTINCT r.attach_id FROM nb_attachment_refs r "
    "JOIN nb_attachments a ON a.id = r.attach_id "
    "LEFT JOIN nb_comments c ON r.target_type = 'comment' AND c.id = r.target_id "
    "LEFT JOIN nb_posts p ON p.id = CASE r.target_type WHEN 'post' THEN r.target_id "
    "WHEN 'comment' THEN c.post_id END "
    "LEFT JOIN nb_boards b ON b.id = p.board_id "
    "WHERE r.attach_id IN (";
constexpr const char* kLiveReferencesTail =
    ") AND (r.target_type NOT IN ('post', 'comment') OR "
    "(p.status = 1 AND b.status = 1 AND "
    "((r.target_type = 'post' AND p.user_id = a.user_id) OR "
    "(c.status = 1 AND c.user_id = a.user_id))))";

// The ids of `rows` that a live reference opens; nullopt when the database could not answer.
std::optional<std::unordered_set<int64_t>> liveReferencedIDs(Database& db, const Rows& rows) {
  std::string placeholders;
  Args ids;
  for (const Row& row : rows) {
    placeholders += placeholders.empty() ? "?" : ",?";
    ids.push_back(AsInt64(Col(row, "id")));
  }
  std::unordered_set<int64_t> live;
  if (ids.empty()) return live;
  auto found = db.GetAllPrepared(
      std::string(kLiveReferencesHead) + placeholders + kLiveReferencesTail, ids);
  if (!found) return std::nullopt;
  for (const Row& row : *found) live.insert(AsInt64(Col(row, "attach_id")));
  return live;
}

bool signedInAs(App& app, const http::Request& req, int64_t user_id) {
  auto member = app.Sess.FromRequest(req, "user");
  return member && member->UserID > 0 && member->UserID == user_id;
}

}  // namespace

std::unordered_set<int64_t> attachIDsOpenToEveryone(const Rows& rows) {
  auto db = DB();
  if (!db || rows.empty()) return {};
  std::optional<std::unordered_set<int64_t>> open = liveReferencedIDs(*db, rows);
  if (!open) return {};
  std::optional<std::string> pages_text;
  for (const Row& row : rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    if (open->contains(id)) continue;
    if (!pages_text) pages_text = cachedSitePagesText();
    Result<bool> outside = attachUsedOutsidePosts(*db, row, *pages_text);
    if (outside && *outside) open->insert(id);
  }
  return std::move(*open);
}

bool attachOpenToEveryone(const Row& row) {
  return attachIDsOpenToEveryone(Rows{row}).contains(AsInt64(Col(row, "id")));
}

AttachViewer attachViewerOf(App& app, const http::Request& req) {
  AttachViewer viewer;
  viewer.admin = app.Sess.FromRequest(req, "admin") != nullptr;
  if (auto member = app.Sess.FromRequest(req, "user"); member && member->UserID > 0) {
    viewer.user_id = member->UserID;
  }
  return viewer;
}

std::unordered_set<int64_t> attachIDsVisibleTo(const AttachViewer& viewer, const Rows& rows) {
  std::unordered_set<int64_t> visible;
  Rows others;
  for (const Row& row : rows) {
    if (viewer.admin || (viewer.user_id > 0 && AsInt64(Col(row, "user_id")) == viewer.user_id)) {
      visible.insert(AsInt64(Col(row, "id")));
    } else {
      others.push_back(row);
    }
  }
  visible.merge(attachIDsOpenToEveryone(others));
  return visible;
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
