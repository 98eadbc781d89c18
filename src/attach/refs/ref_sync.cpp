// Keeping nb_attachment_refs equal to what saved bodies use, and the editor's removals.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/refs/refs_detail.h"
#include "core/db/file_access_changes.h"
#include "core/web/clock.h"
#include "platform/base/log.h"

namespace nb {
namespace {

std::vector<int64_t> resolveAll(Database& db, const std::vector<std::string>& addresses,
                                int64_t author_id) {
  std::vector<int64_t> ids;
  for (const std::string& address : addresses) {
    int64_t id = detail::resolveAttachIDFor(db, address, author_id);
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// The member who wrote the post or comment (0 when it cannot be read): his own row of a file
// he links is the one his use names.
int64_t authorOf(Database& db, std::string_view type, int64_t target_id) {
  auto author = db.GetOnePrepared(type == "post" ? "SELECT user_id FROM nb_posts WHERE id = ?"
                                                 : "SELECT user_id FROM nb_comments WHERE id = ?",
                                  {target_id});
  return author ? AsInt64(*author) : 0;
}

Error insertRef(Database& db, int64_t attach_id, std::string_view type, int64_t target_id,
                int64_t at) {
  auto done = db.InsertPrepared(
      "INSERT INTO nb_attachment_refs (attach_id, target_type, target_id, created_at) "
      "VALUES (?, ?, ?, ?) ON DUPLICATE KEY UPDATE attach_id = attach_id",
      {attach_id, std::string(type), target_id, at});
  if (done) {
    noteFileAccessChanged();  // a use already recorded changes nothing, but cannot be told apart
    return {};
  }
  logf("attach refs: insert {} {}#{}: {}", attach_id, type, target_id, done.error().message());
  return done.error();
}

Error deleteRefsExcept(Database& db, std::string_view type, int64_t target_id,
                       const std::vector<int64_t>& keep) {
  std::string sql = "DELETE FROM nb_attachment_refs WHERE target_type = ? AND target_id = ?";
  Args args{std::string(type), target_id};
  if (!keep.empty()) {
    detail::Placeholders marks = detail::int64Placeholders(keep);
    sql += " AND attach_id NOT IN (" + marks.marks + ")";
    args.insert(args.end(), marks.args.begin(), marks.args.end());
  }
  auto done = db.DeletePrepared(sql, args);
  if (done) {
    if (*done > 0) noteFileAccessChanged();
    return {};
  }
  logf("attach refs: prune {}#{}: {}", type, target_id, done.error().message());
  return done.error();
}

// The member's own live attachment goes to the trash (no trash post) when nothing references it.
// Count and move are one statement, so a reference saved meanwhile keeps it live.
Error trashOwnUnreferenced(Database& db, int64_t user_id, int64_t attach_id, int64_t at) {
  auto done = db.UpdatePrepared(
      "UPDATE nb_attachments SET status = 0, deleted_at = ?, trash_post_id = 0, updated_at = ? "
      "WHERE id = ? AND user_id = ? AND status = 1 AND NOT EXISTS "
      "(SELECT 1 FROM nb_attachment_refs WHERE attach_id = ?)",
      {at, at, attach_id, user_id, attach_id});
  if (done) {
    if (*done > 0) noteFileAccessChanged();
    return {};
  }
  logf("attach refs: trash removed {}: {}", attach_id, done.error().message());
  return done.error();
}

}  // namespace

Error SyncAttachmentRefs(std::string_view target_type, int64_t target_id, std::string_view body) {
  auto db = DB();
  if (!db) return Error("no database");
  if (target_id <= 0 || (target_type != "post" && target_type != "comment")) return {};
  const int64_t at = now();
  std::vector<int64_t> used =
      resolveAll(*db, detail::ExtractAttachURLs(body), authorOf(*db, target_type, target_id));
  for (int64_t attach_id : used) {
    if (Error error = insertRef(*db, attach_id, target_type, target_id, at)) return error;
  }
  return deleteRefsExcept(*db, target_type, target_id, used);
}

Error SoftDeleteEditorRemovedAttaches(int64_t user_id, std::string_view body,
                                      const std::vector<int64_t>& removed_ids,
                                      std::string_view removed_urls) {
  auto db = DB();
  if (!db) return Error("no database");
  if (user_id <= 0) return {};
  std::vector<int64_t> candidates = removed_ids;
  for (int64_t id : resolveAll(*db, detail::splitAttachURLList(removed_urls), user_id)) {
    candidates.push_back(id);
  }
  if (candidates.empty()) return {};
  std::vector<int64_t> kept_list = resolveAll(*db, detail::ExtractAttachURLs(body), user_id);
  std::unordered_set<int64_t> kept(kept_list.begin(), kept_list.end());
  const int64_t at = now();
  for (int64_t id : candidates) {
    if (id <= 0 || !kept.insert(id).second) continue;  // still used, or handled already
    if (Error error = trashOwnUnreferenced(*db, user_id, id, at)) return error;
  }
  return {};
}

}  // namespace nb
