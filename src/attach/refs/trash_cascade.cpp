// When a post or comment goes to the trash, its references go, and attachments that nothing
// uses any more follow it into the attachment trash.
#include <algorithm>
#include <unordered_set>
#include <string>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/refs/post_restore.h"
#include "attach/refs/refs_detail.h"
#include "core/db/file_access_changes.h"
#include "core/web/clock.h"
#include "platform/base/log.h"

namespace nb {
namespace {

void appendDistinct(std::vector<int64_t>& ids, const Rows& rows) {
  for (const Row& row : rows) {
    int64_t id = AsInt64(Col(row, "attach_id"));
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
}

// Each referenced attachment with the authors of the content that referenced it.
void appendUses(std::vector<detail::AttachUse>& uses, const Rows& rows) {
  for (const Row& row : rows) {
    const int64_t id = AsInt64(Col(row, "attach_id"));
    const int64_t author = AsInt64(Col(row, "author_id"));
    if (id <= 0) continue;
    auto found = std::find_if(uses.begin(), uses.end(),
                              [id](const detail::AttachUse& u) { return u.attach_id == id; });
    if (found == uses.end()) {
      uses.push_back({id, {author}});
    } else if (std::find(found->authors.begin(), found->authors.end(), author) ==
               found->authors.end()) {
      found->authors.push_back(author);
    }
  }
}

const char* const kPostRefsSQL =
    "SELECT r.attach_id, p.user_id AS author_id FROM nb_attachment_refs r "
    "JOIN nb_posts p ON p.id = r.target_id WHERE r.target_type = 'post' AND r.target_id = ? "
    "ORDER BY r.id";
const char* const kCommentRefsOfPostSQL =
    "SELECT r.attach_id, c.user_id AS author_id FROM nb_attachment_refs r JOIN nb_comments c "
    "ON r.target_type = 'comment' AND r.target_id = c.id WHERE c.post_id = ? ORDER BY r.id";

// The attachments the post and every comment of it (whatever its status) reference. `db` is
// the Database or a transaction (Tx) of the caller.
Result<std::vector<detail::AttachUse>> usesOfPostTree(auto& db, int64_t post_id) {
  auto of_post = db.GetAllPrepared(kPostRefsSQL, {post_id});
  if (!of_post) return of_post.error();
  auto of_comments = db.GetAllPrepared(kCommentRefsOfPostSQL, {post_id});
  if (!of_comments) return of_comments.error();
  std::vector<detail::AttachUse> uses;
  appendUses(uses, *of_post);
  appendUses(uses, *of_comments);
  return uses;
}

Error deleteRefsForPostTree(Database& db, int64_t post_id) {
  auto post = db.DeletePrepared(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'post' AND target_id = ?", {post_id});
  if (!post) {
    logf("attach refs: drop post {} refs: {}", post_id, post.error().message());
    return post.error();
  }
  auto comments = db.DeletePrepared(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id IN "
      "(SELECT id FROM nb_comments WHERE post_id = ?)",
      {post_id});
  if (!comments) {
    logf("attach refs: drop comment refs of post {}: {}", post_id, comments.error().message());
    return comments.error();
  }
  return {};
}

int64_t postIDOfComment(Database& db, int64_t comment_id) {
  auto value = db.GetOnePrepared("SELECT post_id FROM nb_comments WHERE id = ?", {comment_id});
  return value ? AsInt64(*value) : 0;
}

// True when every reference of the attachment is the post or one of the comment ids.
bool attachExclusiveToPostTree(auto& db, int64_t attach_id, int64_t post_id,
                               const std::unordered_set<int64_t>& comment_ids) {
  auto refs = db.GetAllPrepared(
      "SELECT target_type, target_id FROM nb_attachment_refs WHERE attach_id = ?", {attach_id});
  if (!refs) return false;
  for (const Row& ref : *refs) {
    const std::string type = AsString(Col(ref, "target_type"));
    const int64_t target = AsInt64(Col(ref, "target_id"));
    if (type == "post" && target == post_id) continue;
    if (type == "comment" && comment_ids.contains(target)) continue;
    return false;
  }
  return true;
}

}  // namespace

namespace detail {

namespace {

// The attachment goes to the trash when it is live, belongs to one of `authors` and no reference
// names it. Its row is locked first, as a save locks each row it is about to record a use of and
// holds that lock until it commits: a save under way finishes first and its use is then seen
// (the read of uses is a locking one, which sees what was committed), a later one finds the row
// in the trash.
Error trashIfUnreferenced(Tx& tx, const AttachUse& use, int64_t post_id, int64_t at) {
  auto row = tx.GetRowPrepared(
      "SELECT user_id, status FROM nb_attachments WHERE id = ? LIMIT 1 FOR UPDATE",
      {use.attach_id});
  if (!row) return row.error();
  if (!row->has_value() || AsInt64(Col(**row, "status")) != 1) return {};
  const int64_t owner = AsInt64(Col(**row, "user_id"));
  if (std::find(use.authors.begin(), use.authors.end(), owner) == use.authors.end()) return {};
  auto used = tx.GetOnePrepared(
      "SELECT 1 FROM nb_attachment_refs WHERE attach_id = ? LIMIT 1 LOCK IN SHARE MODE",
      {use.attach_id});
  if (!used) return used.error();
  if (!used->is_null()) return {};
  auto done = tx.UpdatePrepared(
      "UPDATE nb_attachments SET status = 0, deleted_at = ?, trash_post_id = ?, updated_at = ? "
      "WHERE id = ?",
      {at, post_id, at, use.attach_id});
  if (!done) return done.error();
  return {};
}

}  // namespace

// Moves each live attachment to the trash when it belongs to one of the authors whose content
// used it and no reference names it any more, each decided under its row's lock.
Error softDeleteUnreferencedAttaches(Database& db, const std::vector<AttachUse>& uses,
                                     int64_t post_id) {
  const int64_t at = now();
  for (const AttachUse& use : uses) {
    if (use.attach_id <= 0 || use.authors.empty()) continue;
    Error failed = db.WithTx(
        [&](Tx& tx) -> Error { return trashIfUnreferenced(tx, use, post_id, at); });
    if (failed) {
      logf("attach refs: trash {}: {}", use.attach_id, failed.message());
      return failed;
    }
  }
  return {};
}

}  // namespace detail

Error onPostSoftDeleted(App& /*app*/, int64_t post_id) {
  const FileAccessChangeScope uses_change;
  auto db = DB();
  if (!db) return Error("no database");
  if (post_id < 1) return {};
  auto uses = usesOfPostTree(*db, post_id);
  if (!uses) {
    // Without the list nothing can be judged unused; the references stay as they are.
    logf("attach refs: read refs of post {}: {}", post_id, uses.error().message());
    return uses.error();
  }
  if (Error error = deleteRefsForPostTree(*db, post_id)) return error;
  return detail::softDeleteUnreferencedAttaches(*db, *uses, post_id);
}

Error onCommentSoftDeleted(App& /*app*/, int64_t comment_id, int64_t post_id) {
  const FileAccessChangeScope uses_change;
  auto db = DB();
  if (!db) return Error("no database");
  if (comment_id < 1) return {};
  auto rows = db->GetAllPrepared(
      "SELECT r.attach_id, c.user_id AS author_id FROM nb_attachment_refs r "
      "JOIN nb_comments c ON c.id = r.target_id WHERE r.target_type = 'comment' AND "
      "r.target_id = ? ORDER BY r.id",
      {comment_id});
  if (!rows) {
    logf("attach refs: read refs of comment {}: {}", comment_id, rows.error().message());
    return rows.error();
  }
  std::vector<detail::AttachUse> uses;
  appendUses(uses, *rows);
  auto dropped = db->DeletePrepared(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id = ?",
      {comment_id});
  if (!dropped) {
    logf("attach refs: drop comment {} refs: {}", comment_id, dropped.error().message());
    return dropped.error();
  }
  if (post_id < 1) post_id = postIDOfComment(*db, comment_id);
  return detail::softDeleteUnreferencedAttaches(*db, uses, post_id);
}

namespace {

// The references of the post and of its live comments, as their bodies make them now; what
// each shows of its author's own that went to the trash with this or any other post or comment
// comes back.
Error resyncRefsOfPostTree(Database& db, int64_t post_id) {
  auto body = db.GetOnePrepared("SELECT body FROM nb_posts WHERE id = ?", {post_id});
  if (!body) return body.error();
  if (auto synced = SyncAttachmentRefs("post", post_id, AsString(*body)); !synced) {
    return synced.error();
  }
  auto comments = db.GetAllPrepared(
      "SELECT id, body FROM nb_comments WHERE post_id = ? AND status = 1 ORDER BY id", {post_id});
  if (!comments) return comments.error();
  for (const Row& comment : *comments) {
    auto synced =
        SyncAttachmentRefs("comment", AsInt64(Col(comment, "id")), AsString(Col(comment, "body")));
    if (!synced) return synced.error();
  }
  return {};
}

}  // namespace

Error onPostRestored(int64_t post_id) {
  const FileAccessChangeScope uses_change;
  auto db = DB();
  if (!db) return Error("no database");
  if (post_id < 1) return {};
  if (Error error = resyncRefsOfPostTree(*db, post_id)) {
    logf("attach refs: restore refs of post {}: {}", post_id, error.message());
    return error;
  }
  return {};
}

namespace {

// True when the attachment belongs to one of the authors whose content used it.
bool ownedByAuthor(auto& db, const detail::AttachUse& use) {
  auto owner = db.GetOnePrepared("SELECT user_id FROM nb_attachments WHERE id = ?", {use.attach_id});
  if (!owner || owner->is_null()) return false;
  return std::find(use.authors.begin(), use.authors.end(), AsInt64(*owner)) != use.authors.end();
}

// What a purge of one post may delete for good: the attachments its tree used, owned by an
// author of that content and used by nothing else; then those its trashing moved to the trash
// that nothing has referenced since.
Result<std::vector<int64_t>> purgeableAttachIDs(auto& db, int64_t post_id) {
  std::vector<int64_t> out;
  auto add = [&out](int64_t id) {
    if (id > 0 && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  auto uses = usesOfPostTree(db, post_id);
  if (!uses) return uses.error();
  auto comments = db.GetAllPrepared("SELECT id FROM nb_comments WHERE post_id = ?", {post_id});
  if (!comments) return comments.error();
  std::unordered_set<int64_t> comment_ids;
  for (const Row& row : *comments) comment_ids.insert(AsInt64(Col(row, "id")));
  for (const detail::AttachUse& use : *uses) {
    if (attachExclusiveToPostTree(db, use.attach_id, post_id, comment_ids) &&
        ownedByAuthor(db, use)) {
      add(use.attach_id);
    }
  }
  auto trashed = db.GetAllPrepared(
      "SELECT a.id AS attach_id FROM nb_attachments a WHERE a.status = 0 AND "
      "a.trash_post_id = ? AND NOT EXISTS "
      "(SELECT 1 FROM nb_attachment_refs r WHERE r.attach_id = a.id) ORDER BY a.id",
      {post_id});
  if (!trashed) return trashed.error();
  std::vector<int64_t> ids;
  appendDistinct(ids, *trashed);
  for (int64_t id : ids) add(id);
  return out;
}

}  // namespace

std::vector<int64_t> collectAttachIDsForPostPurge(App& /*app*/, const std::vector<int64_t>& post_ids) {
  std::vector<int64_t> out;
  auto db = DB();
  if (!db) return out;
  for (int64_t post_id : post_ids) {
    if (post_id <= 0) continue;
    auto ids = purgeableAttachIDs(*db, post_id);
    if (!ids) {
      logf("attach refs: purgeable attachments of post {}: {}", post_id, ids.error().message());
      continue;
    }
    for (int64_t id : *ids) {
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
  }
  return out;
}

Result<std::vector<int64_t>> collectAttachIDsForPostPurge(Tx& tx, int64_t post_id) {
  if (post_id <= 0) return std::vector<int64_t>{};
  return purgeableAttachIDs(tx, post_id);
}

}  // namespace nb
