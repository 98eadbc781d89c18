// Keeping nb_attachment_refs equal to what saved bodies use, and the editor's removals.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "attach/refs/attach_refs.h"
#include "attach/refs/refs_detail.h"
#include "attach/store/attach_rows.h"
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

// Test builds only (NIMBORA_TEST_HOOKS): while the file NIMBORA_TEST_SAVE_HOLD names exists, a
// save that has found (and locked) the attachments its body uses waits before writing those
// uses, after writing "<that file>.reached", so that a test can act between the two. It waits
// a minute at most.
void holdBeforeUsesWrittenForTesting() {
#ifdef NB_TEST_HOOKS
  const char* hold = std::getenv("NIMBORA_TEST_SAVE_HOLD");
  if (hold == nullptr || *hold == '\0' || !std::filesystem::exists(hold)) return;
  std::ofstream(std::string(hold) + ".reached") << "reached\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::filesystem::exists(hold) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#endif
}

// The attachment `attach_id`, held for a use by `author_id` about to be written: its row is
// locked until the save commits, so the orphan collector and the trash of content, which lock
// the row before they look for uses of it, wait and then find this one. A live row is taken as
// it is. A row in the trash comes back only when it is the author's own and went there with a
// post or comment (not one he deleted himself, and never another member's, whatever trash took
// it meanwhile). Whether the row may be used.
Result<bool> holdForUse(Database& db, int64_t attach_id, int64_t author_id, int64_t at) {
  auto row = db.GetRowPrepared(
      "SELECT user_id, status, trash_post_id FROM nb_attachments WHERE id = ? LIMIT 1 "
      "FOR UPDATE",
      {attach_id});
  if (!row) return row.error();
  if (!row->has_value()) return false;
  if (AsInt64(Col(**row, "status")) == 1) return true;
  const bool own = author_id > 0 && AsInt64(Col(**row, "user_id")) == author_id;
  if (!own || AsInt64(Col(**row, "trash_post_id")) <= 0) return false;
  auto done = db.UpdatePrepared(
      "UPDATE nb_attachments SET status = 1, deleted_at = 0, trash_post_id = 0, updated_at = ? "
      "WHERE id = ?",
      {at, attach_id});
  if (!done) return done.error();
  noteFileAccessWidened();
  return true;
}

// An address of a body and the row its use names (0: none).
struct Taken {
  std::string text;
  int64_t id = 0;
};

// The indexes of the taken addresses that lead to a row the author may not fetch the way the
// address asks: a download address names its own row, which opens to him as its uploader or
// by its own uses; any other address names the file. To him such an address is as gone as a
// missing one: a save tells no more of other members' rows than a download of them would.
std::unordered_set<size_t> hiddenFromAuthor(Database& db, int64_t author_id,
                                            const std::vector<Taken>& taken) {
  std::vector<int64_t> named(taken.size(), 0);
  Args ids;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (taken[i].id <= 0) continue;
    const int64_t download = detail::downloadIDOf(taken[i].text);
    named[i] = download > 0 ? download : taken[i].id;
    ids.push_back(named[i]);
  }
  std::unordered_set<size_t> hidden;
  if (ids.empty()) return hidden;
  std::string marks;
  for (size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
  auto rows = db.GetAllPrepared("SELECT * FROM nb_attachments WHERE id IN (" + marks + ")", ids);
  Rows by_row, by_file;
  for (size_t i = 0; rows && i < taken.size(); ++i) {
    if (named[i] <= 0) continue;
    for (const Row& row : *rows) {
      if (AsInt64(Col(row, "id")) != named[i]) continue;
      (detail::downloadIDOf(taken[i].text) > 0 ? by_row : by_file).push_back(row);
    }
  }
  const AttachViewer author{author_id, false};
  const auto rows_open = attachRowIDsVisibleTo(author, by_row);
  const auto files_open = attachIDsVisibleTo(author, by_file);
  for (size_t i = 0; i < taken.size(); ++i) {
    if (named[i] <= 0) continue;
    const bool by_id = detail::downloadIDOf(taken[i].text) > 0;
    if (!(by_id ? rows_open : files_open).contains(named[i])) hidden.insert(i);
  }
  return hidden;
}

// The member who wrote the post or comment (0 when it cannot be read): his own row of a file
// he links is the one his use names.
int64_t authorOf(Database& db, std::string_view type, int64_t target_id) {
  auto author = db.GetOnePrepared(type == "post" ? "SELECT user_id FROM nb_posts WHERE id = ?"
                                                 : "SELECT user_id FROM nb_comments WHERE id = ?",
                                  {target_id});
  return author ? AsInt64(*author) : 0;
}

// What a saved body asks to be recorded, decided before any row is locked: each address that
// names a file of this site with the row its author's use of it names (0: none, or a row the
// author may not fetch).
struct Plan {
  int64_t author = 0;
  std::vector<Taken> uses;
};

Plan planUses(Database& db, const detail::RefTarget& target) {
  Plan plan;
  plan.author = authorOf(db, target.type, target.id);
  for (std::string& address : detail::ExtractAttachURLs(target.body)) {
    const int64_t id = detail::resolveAttachIDFor(db, address, plan.author);
    if (id <= 0 && !detail::namesStoredFile(address)) continue;  // another site's address
    plan.uses.push_back({std::move(address), id});
  }
  // A use is recorded only of a row its author may fetch: a link to another member's
  // unpublished upload neither keeps it from the orphan collector nor shows it as used, and a
  // save never locks such a row.
  for (size_t i : hiddenFromAuthor(db, plan.author, plan.uses)) plan.uses[i].id = 0;
  return plan;
}

// The rows the plans name, each locked and held for its use (held rows in ascending id order,
// as every save and trash takes them, so that none waits on another in a cycle). Answers the
// (row, author) pairs whose use may be written.
using RowOfAuthor = std::pair<int64_t, int64_t>;
Result<std::set<RowOfAuthor>> holdPlannedRows(
    Database& db, const std::vector<Plan>& plans, int64_t at) {
  std::set<RowOfAuthor> wanted;
  for (const Plan& plan : plans) {
    for (const Taken& use : plan.uses) {
      if (use.id > 0) wanted.insert({use.id, plan.author});
    }
  }
  std::set<RowOfAuthor> usable;
  for (const auto& [attach_id, author] : wanted) {
    Result<bool> held = holdForUse(db, attach_id, author, at);
    if (!held) return held.error();
    if (*held) usable.insert({attach_id, author});
  }
  return usable;
}

Error insertRef(Database& db, int64_t attach_id, std::string_view type, int64_t target_id,
                int64_t at) {
  auto done = db.InsertPrepared(
      "INSERT INTO nb_attachment_refs (attach_id, target_type, target_id, created_at) "
      "VALUES (?, ?, ?, ?) ON DUPLICATE KEY UPDATE attach_id = attach_id",
      {attach_id, std::string(type), target_id, at});
  if (done) {
    noteFileAccessWidened();  // a use already recorded changes nothing, but cannot be told apart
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

namespace detail {

Result<std::vector<std::vector<std::string>>> syncRefsOf(Database& db,
                                                         const std::vector<RefTarget>& targets) {
  std::vector<std::vector<std::string>> missing;
  // Its own transaction when the caller has none: the row locks must last until the uses are
  // committed.
  Error failed = db.WithTx([&](Tx&) -> Error {
    missing.assign(targets.size(), {});
    const int64_t at = now();
    std::vector<Plan> plans;
    for (const RefTarget& target : targets) plans.push_back(planUses(db, target));
    auto usable = holdPlannedRows(db, plans, at);
    if (!usable) return usable.error();
    holdBeforeUsesWrittenForTesting();
    for (size_t t = 0; t < targets.size(); ++t) {
      std::vector<int64_t> used;
      for (const Taken& use : plans[t].uses) {
        if (use.id <= 0 || !usable->contains({use.id, plans[t].author})) {
          missing[t].push_back(use.text);
        } else if (std::find(used.begin(), used.end(), use.id) == used.end()) {
          used.push_back(use.id);
        }
      }
      for (int64_t attach_id : used) {
        if (Error error = insertRef(db, attach_id, targets[t].type, targets[t].id, at)) {
          return error;
        }
      }
      if (Error error = deleteRefsExcept(db, targets[t].type, targets[t].id, used)) return error;
    }
    return {};
  });
  if (failed) return failed;
  return missing;
}

}  // namespace detail

Result<std::vector<std::string>> SyncAttachmentRefs(std::string_view target_type, int64_t target_id,
                                                    std::string_view body) {
  auto db = DB();
  if (!db) return Error("no database");
  if (target_id <= 0 || (target_type != "post" && target_type != "comment")) {
    return std::vector<std::string>{};
  }
  auto missing = detail::syncRefsOf(*db, {{target_type, target_id, body}});
  if (!missing) return missing.error();
  return std::move(missing->front());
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
  std::vector<int64_t> removed;
  for (int64_t id : candidates) {
    if (id > 0 && kept.insert(id).second) removed.push_back(id);  // not still used, not repeated
  }
  if (removed.empty()) return {};
  // Only the member's own rows are locked, in ascending id order as every save takes them: ids
  // of the form may name anyone's.
  std::sort(removed.begin(), removed.end());
  const int64_t at = now();
  for (const std::vector<int64_t>& piece : detail::chunksOf(removed)) {
    const detail::Placeholders marks = detail::int64Placeholders(piece);
    Args args = marks.args;
    args.push_back(user_id);
    auto own = db->GetAllPrepared("SELECT id FROM nb_attachments WHERE id IN (" + marks.marks +
                                      ") AND user_id = ? AND status = 1 ORDER BY id",
                                  args);
    if (!own) return own.error();
    for (const Row& row : *own) {
      if (Error error = trashOwnUnreferenced(*db, user_id, AsInt64(Col(row, "id")), at)) {
        return error;
      }
    }
  }
  return {};
}

}  // namespace nb
