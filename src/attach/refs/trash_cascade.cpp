// When a post or comment goes to the trash, its references go, and attachments that nothing
// uses any more follow it into the attachment trash.
#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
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

// The ids of every comment of the post, whatever its status. `db` is the Database or a
// transaction (Tx) of the caller, as below.
Result<std::vector<int64_t>> commentIDsOfPost(auto& db, int64_t post_id) {
  auto rows = db.GetAllPrepared("SELECT id FROM nb_comments WHERE post_id = ? ORDER BY id",
                                {post_id});
  if (!rows) return rows.error();
  std::vector<int64_t> ids;
  for (const Row& row : *rows) ids.push_back(AsInt64(Col(row, "id")));
  return ids;
}

// The attachments the post and the given comments of it reference. Conditions name the
// comments by id, so that the reads (and the deletes below) touch only this tree's uses.
Result<std::vector<detail::AttachUse>> usesOfPostTree(auto& db, int64_t post_id,
                                                      const std::vector<int64_t>& comment_ids) {
  auto of_post = db.GetAllPrepared(kPostRefsSQL, {post_id});
  if (!of_post) return of_post.error();
  std::vector<detail::AttachUse> uses;
  appendUses(uses, *of_post);
  for (const std::vector<int64_t>& piece : detail::chunksOf(comment_ids)) {
    const detail::Placeholders marks = detail::int64Placeholders(piece);
    auto of_comments = db.GetAllPrepared(
        "SELECT r.attach_id, c.user_id AS author_id FROM nb_attachment_refs r JOIN nb_comments c "
        "ON c.id = r.target_id WHERE r.target_type = 'comment' AND r.target_id IN (" +
            marks.marks + ") ORDER BY r.id",
        marks.args);
    if (!of_comments) return of_comments.error();
    appendUses(uses, *of_comments);
  }
  return uses;
}

Error deleteRefsForPostTree(Database& db, int64_t post_id,
                            const std::vector<int64_t>& comment_ids) {
  auto post = db.DeletePrepared(
      "DELETE FROM nb_attachment_refs WHERE target_type = 'post' AND target_id = ?", {post_id});
  if (!post) {
    logf("attach refs: drop post {} refs: {}", post_id, post.error().message());
    return post.error();
  }
  for (const std::vector<int64_t>& piece : detail::chunksOf(comment_ids)) {
    const detail::Placeholders marks = detail::int64Placeholders(piece);
    auto comments = db.DeletePrepared(
        "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id IN (" +
            marks.marks + ")",
        marks.args);
    if (!comments) {
      logf("attach refs: drop comment refs of post {}: {}", post_id, comments.error().message());
      return comments.error();
    }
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

bool ownedByOneOf(const AttachUse& use, int64_t owner) {
  return std::find(use.authors.begin(), use.authors.end(), owner) != use.authors.end();
}

// The uses whose rows one of their authors owns (a plain read), in ascending id order: only
// those may follow the content into the trash, and only those are locked.
Result<std::vector<AttachUse>> usesOfAuthorsOwnRows(Database& db,
                                                    const std::vector<AttachUse>& uses) {
  std::vector<int64_t> ids;
  for (const AttachUse& use : uses) {
    if (use.attach_id > 0 && !use.authors.empty()) ids.push_back(use.attach_id);
  }
  std::sort(ids.begin(), ids.end());
  std::vector<AttachUse> own;
  for (const std::vector<int64_t>& piece : chunksOf(ids)) {
    const Placeholders marks = int64Placeholders(piece);
    auto owners = db.GetAllPrepared(
        "SELECT id, user_id FROM nb_attachments WHERE id IN (" + marks.marks + ") ORDER BY id",
        marks.args);
    if (!owners) return owners.error();
    for (const Row& row : *owners) {
      const int64_t id = AsInt64(Col(row, "id"));
      auto use = std::find_if(uses.begin(), uses.end(),
                              [id](const AttachUse& u) { return u.attach_id == id; });
      if (use != uses.end() && ownedByOneOf(*use, AsInt64(Col(row, "user_id")))) {
        own.push_back(*use);
      }
    }
  }
  return own;
}

// Locks the row when it is still live and owned by one of the use's authors; whether it is.
Result<bool> holdForTrash(Database& db, const AttachUse& use) {
  auto row = db.GetRowPrepared(
      "SELECT user_id, status FROM nb_attachments WHERE id = ? LIMIT 1 FOR UPDATE",
      {use.attach_id});
  if (!row) return row.error();
  return row->has_value() && AsInt64(Col(**row, "status")) == 1 &&
         ownedByOneOf(use, AsInt64(Col(**row, "user_id")));
}

// The held attachment goes to the trash when no reference names it. The read of uses is a
// locking one, which sees what was committed.
Error trashIfUnreferenced(Database& db, int64_t attach_id, int64_t post_id, int64_t at) {
  auto used = db.GetOnePrepared(
      "SELECT 1 FROM nb_attachment_refs WHERE attach_id = ? LIMIT 1 LOCK IN SHARE MODE",
      {attach_id});
  if (!used) return used.error();
  if (!used->is_null()) return {};
  auto done = db.UpdatePrepared(
      "UPDATE nb_attachments SET status = 0, deleted_at = ?, trash_post_id = ?, updated_at = ? "
      "WHERE id = ?",
      {at, post_id, at, attach_id});
  return errorOf(done);
}

}  // namespace

// The rows are locked before the references go, in ascending id order, as a save locks each row
// it is about to record a use of (in the same order) and holds that lock until it commits: a
// save under way finishes first and its use is then seen, a later one finds the row in the
// trash. Rows of other members are neither locked nor moved.
Error trashUnreferencedAfter(Database& db, const std::vector<AttachUse>& uses, int64_t post_id,
                             const std::function<Error()>& drop_refs) {
  const int64_t at = now();
  Error failed = db.WithTx([&](Tx&) -> Error {
    auto own = usesOfAuthorsOwnRows(db, uses);
    if (!own) return own.error();
    std::vector<int64_t> held;
    for (const AttachUse& use : *own) {
      Result<bool> live = holdForTrash(db, use);
      if (!live) return live.error();
      if (*live) held.push_back(use.attach_id);
    }
    if (Error error = drop_refs()) return error;
    for (int64_t attach_id : held) {
      if (Error error = trashIfUnreferenced(db, attach_id, post_id, at)) return error;
    }
    return {};
  });
  if (failed) logf("attach refs: trash unused of post {}: {}", post_id, failed.message());
  return failed;
}

}  // namespace detail

Error onPostSoftDeleted(App& /*app*/, int64_t post_id) {
  const FileAccessChangeScope uses_change;
  auto db = DB();
  if (!db) return Error("no database");
  if (post_id < 1) return {};
  return db->WithTx([&](Tx&) -> Error {
    auto comment_ids = commentIDsOfPost(*db, post_id);
    if (!comment_ids) return comment_ids.error();
    auto uses = usesOfPostTree(*db, post_id, *comment_ids);
    if (!uses) {
      // Without the list nothing can be judged unused; the references stay as they are.
      logf("attach refs: read refs of post {}: {}", post_id, uses.error().message());
      return uses.error();
    }
    return detail::trashUnreferencedAfter(
        *db, *uses, post_id, [&] { return deleteRefsForPostTree(*db, post_id, *comment_ids); });
  });
}

Error onCommentSoftDeleted(App& /*app*/, int64_t comment_id, int64_t post_id) {
  const FileAccessChangeScope uses_change;
  auto db = DB();
  if (!db) return Error("no database");
  if (comment_id < 1) return {};
  return db->WithTx([&](Tx&) -> Error {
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
    if (post_id < 1) post_id = postIDOfComment(*db, comment_id);
    return detail::trashUnreferencedAfter(*db, uses, post_id, [&]() -> Error {
      auto dropped = db->DeletePrepared(
          "DELETE FROM nb_attachment_refs WHERE target_type = 'comment' AND target_id = ?",
          {comment_id});
      if (!dropped) {
        logf("attach refs: drop comment {} refs: {}", comment_id, dropped.error().message());
      }
      return errorOf(dropped);
    });
  });
}

namespace {

// The references of the post and of its live comments, as their bodies make them now; what
// each shows of its author's own that went to the trash with this or any other post or comment
// comes back.
Error resyncRefsOfPostTree(Database& db, int64_t post_id) {
  auto post = db.GetOnePrepared("SELECT body FROM nb_posts WHERE id = ?", {post_id});
  if (!post) return post.error();
  auto comments = db.GetAllPrepared(
      "SELECT id, body FROM nb_comments WHERE post_id = ? AND status = 1 ORDER BY id", {post_id});
  if (!comments) return comments.error();
  const std::string post_body = AsString(*post);
  std::vector<std::string> bodies;
  for (const Row& comment : *comments) bodies.push_back(AsString(Col(comment, "body")));
  std::vector<detail::RefTarget> targets = {{"post", post_id, post_body}};
  for (size_t i = 0; i < comments->size(); ++i) {
    targets.push_back({"comment", AsInt64(Col((*comments)[i], "id")), bodies[i]});
  }
  return errorOf(detail::syncRefsOf(db, targets));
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
  auto comments = commentIDsOfPost(db, post_id);
  if (!comments) return comments.error();
  auto uses = usesOfPostTree(db, post_id, *comments);
  if (!uses) return uses.error();
  const std::unordered_set<int64_t> comment_ids(comments->begin(), comments->end());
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
