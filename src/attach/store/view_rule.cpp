// Who may fetch an attachment. Rows of several members can name one stored file; the file is
// fetched under any of them: by each of its uploaders and by administrators always, and by
// everyone else once one uploader uses it in a live post or comment of his own, or a public
// place outside posts (an avatar, an announcement, a site page or setting) holds its address.
// Another member's link never opens a file: ids run in sequence, and a post of links would
// otherwise publish every upload of the site. A row by its id (a download) is another matter:
// it carries its uploader's name and count, so it opens only by its own uses.
#include "attach/store/attach_rows.h"
#include "attach/store/file_access.h"

namespace nb {
namespace {

bool mayView(const AttachViewer& viewer, const Row& row, const FileAccess& access) {
  if (viewer.admin || access.open) return true;
  return viewer.user_id > 0 &&
         (AsInt64(Col(row, "user_id")) == viewer.user_id || access.ownedBy(viewer.user_id));
}

const FileAccess& accessOf(const std::unordered_map<std::string, FileAccess>& files,
                           const Row& row) {
  static const FileAccess kClosed;
  auto found = files.find(storedFileKey(row));
  return found == files.end() ? kClosed : found->second;
}

}  // namespace

std::unordered_set<int64_t> attachIDsOpenToEveryone(const Rows& rows) {
  std::unordered_set<int64_t> open;
  const auto files = fileAccessOf(rows);
  for (const Row& row : rows) {
    if (accessOf(files, row).open) open.insert(AsInt64(Col(row, "id")));
  }
  return open;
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

namespace {

// Rows an administrator or their own uploader sees go into `visible`; the others are returned.
Rows rowsOfOthers(const AttachViewer& viewer, const Rows& rows, std::unordered_set<int64_t>& visible) {
  Rows others;
  for (const Row& row : rows) {
    if (viewer.admin || (viewer.user_id > 0 && AsInt64(Col(row, "user_id")) == viewer.user_id)) {
      visible.insert(AsInt64(Col(row, "id")));
    } else {
      others.push_back(row);
    }
  }
  return others;
}

}  // namespace

std::unordered_set<int64_t> attachIDsVisibleTo(const AttachViewer& viewer, const Rows& rows) {
  std::unordered_set<int64_t> visible;
  const Rows others = rowsOfOthers(viewer, rows, visible);
  const auto files = fileAccessOf(others);
  for (const Row& row : others) {
    if (mayView(viewer, row, accessOf(files, row))) visible.insert(AsInt64(Col(row, "id")));
  }
  return visible;
}

std::unordered_set<int64_t> attachRowIDsVisibleTo(const AttachViewer& viewer, const Rows& rows) {
  std::unordered_set<int64_t> visible;
  const Rows others = rowsOfOthers(viewer, rows, visible);
  visible.merge(rowIDsOpenByOwnUses(others));
  return visible;
}

bool canSignAttachFor(App& app, const http::Request& req, const Row& row) {
  return attachIDsVisibleTo(attachViewerOf(app, req), Rows{row}).contains(
      AsInt64(Col(row, "id")));
}

bool canViewLocalAttach(App& app, const http::Request& req, const Row* row) {
  return !row || canSignAttachFor(app, req, *row);
}

}  // namespace nb
