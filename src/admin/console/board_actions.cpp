// Boards: create and update, hide and show, and their moderators.
//
// A board always names a category that exists: creating or updating a board reads the category
// row with a lock, and deleting a category takes the same lock before it looks for boards, so a
// board cannot land in a category that is being deleted.
#include <string>

#include "admin/console/console_detail.h"
#include "admin/console/taxonomy.h"
#include "admin/console/taxonomy_form.h"
#include "core/app/json_answer.h"
#include "core/guards/admin_identity.h"
#include "core/guards/form_input.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/pinned_lists.h"
#include "site/caches/public_caches.h"

namespace nb::console {
namespace {

using namespace taxonomy;

// Creates, edits and hides boards and appoints their moderators. Creating and updating validate
// the form first, then check the slug, lock the category, write the row and add the log line
// inside one transaction, whose TxOutcome tells a refusal from a failure. Caches are refreshed
// after the transaction succeeded. Hiding and the moderator changes are single statements on the
// plain handle, each after a lookup that the board exists.
constexpr const char* kLockCategory =
    "SELECT id FROM nb_categories WHERE id = ? LIMIT 1 FOR UPDATE";

// Reads through a transaction or the plain handle alike.
template <typename Reader>
Result<bool> slugTakenBy(Reader& reader, const std::string& slug, int64_t except_id,
                         bool for_update) {
  // An empty slug counts as free without a query, so a caller that needs a real slug has to test
  // for that itself, as updateBoard does.
  if (slug.empty()) return false;
  std::string sql = except_id < 1 ? "SELECT id FROM nb_boards WHERE slug = ? LIMIT 1"
                                  : "SELECT id FROM nb_boards WHERE slug = ? AND id <> ? LIMIT 1";
  // A locking read sees the latest committed rows and makes another transaction that wants the
  // same row wait until this one ends.
  if (for_update) sql += " FOR UPDATE";
  Args args = {slug};
  // Leaves the board being edited out of the search. Board 5 saved with its own slug "news" asks
  // for id <> 5 and finds nothing, while another board holding "news" is still found. An except_id
  // below 1 leaves out none.
  if (except_id >= 1) args.push_back(except_id);
  Result<std::optional<Row>> row = reader.GetRowPrepared(sql, args);
  if (!row) return row.error();
  return row->has_value();
}

// slug_field is the text as the form gave it, not yet a slug: slugFromField decides whether it
// yields one, and the two callers fall back differently when it does not.
struct BoardFields {
  std::string name;
  std::string slug_field;
  std::string description;
};

BoardFields readBoardFields(const http::Request& req) {
  return {field(req, "name"), field(req, "slug"), cutDescription(field(req, "description"))};
}

// For an outcome that did not succeed. A refusal is the member's input and carries its own code
// and message; anything else is a server failure, logged here and answered with the caller's
// general message.
void answerTx(http::Response& res, const http::Request& req, const TxOutcome& outcome,
              std::string_view failure_key) {
  if (outcome.refused) return answerErr(res, req, outcome.refused->code, outcome.refused->key);
  logf("[admin] board write failed: {}", outcome.failed.message());
  answerErr(res, req, 500, failure_key);
}

void updateBoard(App&, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "id");
  const std::optional<int64_t> category_id = formID(req, "category_id");
  const BoardFields board = readBoardFields(req);
  if (!id || !category_id) return answerErr(res, req, 400, "api.t006");
  if (board.name.empty()) return jsonErrField(res, 400, tr(req, "api.t009"), "name");
  if (utf8Length(board.name) > kBoardNameMaxChars) {
    return answerErr(res, req, 400, "admin_taxonomy.name_too_long");
  }
  // No value means the form asked for no slug, and the board then keeps the stored one, so links
  // to it stay valid.
  const std::optional<std::string> wanted_slug = slugFromField(board.slug_field);

  TxOutcome outcome = runInTx([&](Tx& tx, Error& failed) -> std::optional<Refusal> {
    // The board row is locked first, so the slug read here cannot be changed by another request
    // before the UPDATE below writes it back.
    auto stored =
        tx.GetRowPrepared("SELECT id, slug FROM nb_boards WHERE id = ? LIMIT 1 FOR UPDATE", {*id});
    if (!stored) return failWith(failed, stored.error());
    if (!stored->has_value()) return Refusal{400, "api.s297"};
    const std::string slug =
        wanted_slug ? *wanted_slug : trimSpace(AsString(Col(**stored, "slug")));
    // Reached for instance when the form gives no slug and the stored one is blank.
    if (slug.empty()) return Refusal{400, "api.t007"};
    Result<bool> taken = slugTakenBy(tx, slug, *id, true);
    if (!taken) return failWith(failed, taken.error());
    if (*taken) return Refusal{400, "api.t008"};
    // Checked on each update, even when the category stays the same, since the statement always
    // writes category_id.
    auto category = tx.GetRowPrepared(kLockCategory, {*category_id});
    if (!category) return failWith(failed, category.error());
    if (!category->has_value()) return Refusal{400, "api.s300"};
    auto updated = tx.UpdatePrepared(
        "UPDATE nb_boards SET category_id = ?, slug = ?, name = ?, description = ? WHERE id = ?",
        {*category_id, slug, board.name, board.description, *id});
    if (!updated) return failWith(failed, updated.error());
    // The log line's error becomes the outcome's failure, so an update that could not be logged is
    // answered as failed.
    failed = modLogTx(tx, admin.UserID, "update_board", "board", *id, board.name);
    return std::nullopt;
  });
  if (outcome.refused || outcome.failed) return answerTx(res, req, outcome, "ui.s041");
  InvalidateFeedAsideCache();
  notePinnedListsChanged(adminCommunityUserID(admin));  // featured and pinned posts show their board's name
  jsonOK(res, nullptr, tr(req, "admin_boards.saved"));
}

void createBoard(App&, http::Request& req, http::Response& res, const Session& admin) {
  const BoardFields board = readBoardFields(req);
  if (board.name.empty()) return jsonErrField(res, 400, tr(req, "api.t009"), "name");
  if (utf8Length(board.name) > kBoardNameMaxChars) {
    return answerErr(res, req, 400, "admin_taxonomy.name_too_long");
  }
  const std::optional<int64_t> category_id = formID(req, "category_id");
  if (!category_id) return answerErr(res, req, 400, "admin_boards.s012");
  // Without a slug from the form, the name supplies one. There is no stored slug to keep, unlike
  // in updateBoard.
  const std::string slug = slugFromField(board.slug_field).value_or(Slugify(board.name));

  int64_t new_id = 0;
  TxOutcome outcome = runInTx([&](Tx& tx, Error& failed) -> std::optional<Refusal> {
    // An except_id of 0 compares against every board, as the new one has no id yet.
    Result<bool> taken = slugTakenBy(tx, slug, 0, true);
    if (!taken) return failWith(failed, taken.error());
    if (*taken) return Refusal{400, "api.t008"};
    auto category = tx.GetRowPrepared(kLockCategory, {*category_id});
    if (!category) return failWith(failed, category.error());
    if (!category->has_value()) return Refusal{400, "api.s300"};
    auto inserted = tx.InsertPrepared(
        "INSERT INTO nb_boards (category_id, slug, name, description, status, created_at) "
        "VALUES (?, ?, ?, ?, 1, ?)",
        {*category_id, slug, board.name, board.description, now()});
    if (!inserted) return failWith(failed, inserted.error());
    // The id exists only after the insert, and the log line below needs it.
    new_id = *inserted;
    failed = modLogTx(tx, admin.UserID, "create_board", "board", new_id, board.name);
    return std::nullopt;
  });
  if (outcome.refused || outcome.failed) return answerTx(res, req, outcome, "login.create_fail");
  InvalidateFeedAsideCache();
  jsonOK(res, nullptr, tr(req, "api.s305"));
}

}  // namespace

// Errs towards "taken": without a database or after a failed query it answers true. It reads
// without a lock, so the answer can be outdated by the time a board is saved; createBoard and
// updateBoard check again inside their transactions.
bool boardSlugTaken(std::string_view slug, int64_t except_id) {
  auto db = DB();
  if (!db) return true;
  Result<bool> taken = slugTakenBy(*db, trimSpace(slug), except_id, false);
  return !taken || *taken;
}

// The text and name checks run before the branch and so cover both operations. Any op other than
// "update" creates a board.
void apiBoard(App& app, http::Request& req, http::Response& res, const Session& admin) {
  if (!checkTextFields(req, res, {"op", "name", "slug", "description"})) return;
  if (!acceptNameField(req, res, "name", "api.field.board_name")) return;
  if (field(req, "op") == "update") return updateBoard(app, req, res, admin);
  createBoard(app, req, res, admin);
}

void apiBoardHide(App&, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return answerErr(res, req, 400, "api.t006");
  // Only "1" hides. hide=0, or no hide field at all, gives status 1 and shows the board.
  const int status = req.FormValue("hide") == "1" ? 0 : 1;
  auto db = DB();
  if (!db) return answerErr(res, req, 500, "ui.s041");
  // The UPDATE would also succeed for an id that matches no row, so a missing board is told apart
  // here.
  std::optional<bool> found = rowExists("SELECT id FROM nb_boards WHERE id = ?", *id);
  if (!found) return answerErr(res, req, 500, "ui.s041");
  if (!*found) return answerErr(res, req, 400, "api.s297");
  if (!db->UpdatePrepared("UPDATE nb_boards SET status = ? WHERE id = ?", {status, *id})) {
    return answerErr(res, req, 500, "ui.s041");
  }
  InvalidateFeedAsideCache();
  notePinnedListsChanged(adminCommunityUserID(admin));  // the featured and pinned lists leave out posts of hidden boards
  jsonOK(res, nullptr, tr(req, "api.t025"));
}

// Both the board and the member are looked up before anything is written. Only op "off" removes a
// moderator; any other value adds one.
void apiBoardMod(App&, http::Request& req, http::Response& res, const Session&) {
  if (!checkTextFields(req, res, {"username", "op"})) return;
  const std::optional<int64_t> board_id = formID(req, "board_id");
  if (!board_id) return answerErr(res, req, 400, "api.t006");
  auto db = DB();
  if (!db) return answerErr(res, req, 500, "api.t011");
  std::optional<bool> board_found = rowExists("SELECT id FROM nb_boards WHERE id = ?", *board_id);
  if (!board_found) return answerErr(res, req, 500, "api.t011");
  if (!*board_found) return answerErr(res, req, 400, "api.s297");
  auto member = db->GetRowPrepared("SELECT id FROM nb_users WHERE username = ? LIMIT 1",
                                   {field(req, "username")});
  if (!member) return answerErr(res, req, 500, "api.t011");
  if (!member->has_value()) return answerErr(res, req, 400, "api.s307");
  const int64_t user_id = AsInt64(Col(**member, "id"));

  if (req.FormValue("op") == "off") {
    Result<int64_t> removed = db->DeletePrepared(
        "DELETE FROM nb_board_mods WHERE board_id = ? AND user_id = ?", {*board_id, user_id});
    // Dropped before the result is looked at, so a delete that reported an error also leaves no
    // stale list behind; the cost is one extra reload.
    InvalidateBoardModeratorCache();
    if (!removed) return answerErr(res, req, 500, "api.t011");
    return jsonOK(res, nullptr, tr(req, "api.s308"));
  }
  const Error failed = db->ExecSQL(
      "INSERT IGNORE INTO nb_board_mods (board_id, user_id, created_at) VALUES (?, ?, ?)",
      {*board_id, user_id, now()});
  InvalidateBoardModeratorCache();
  if (failed) return answerErr(res, req, 500, "api.t011");
  jsonOK(res, nullptr, tr(req, "api.s310"));
}

}  // namespace nb::console
