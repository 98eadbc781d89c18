// Categories (create, update, delete while empty) and tags (create, update, switch on and off).
#include <string>

#include "admin/console/console_detail.h"
#include "admin/console/taxonomy.h"
#include "admin/console/taxonomy_form.h"
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/single_line.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/tags/tags.h"
#include "site/caches/public_caches.h"

namespace nb::console {
namespace {

using namespace taxonomy;

// Handles the console's changes to categories and tags. apiCategory and apiTag check the submitted
// fields, read op and hand over to one handler, which writes the whole answer itself: 400 for
// input it rejects, 500 when the database fails. After a successful category write the feed aside
// cache is dropped, and after a tag is edited or switched the remembered post tags are forgotten,
// so the next read sees the change. Deleting a category is the one action here that needs a
// transaction. An update of a category leaves its slug alone.
void updateCategory(http::Request& req, http::Response& res) {
  const std::optional<int64_t> id = formID(req, "id");
  const std::string name = field(req, "name");
  if (!id) return answerErr(res, req, 400, "api.t006");
  if (name.empty()) return jsonErrField(res, 400, tr(req, "api.t012"), "name");
  if (utf8Length(name) > kCategoryNameMaxChars) {
    return answerErr(res, req, 400, "admin_taxonomy.name_too_long");
  }
  const std::optional<int64_t> sort_order = sortOrderField(req, "sort_order");
  if (!sort_order) return answerErr(res, req, 400, "admin_taxonomy.bad_sort_order");
  // An UPDATE that matches no row is not an SQL error, so an unknown id would be reported as saved
  // without this check. No value means the lookup itself failed and gives 500; false means there
  // is no such category and gives 400.
  std::optional<bool> found = rowExists("SELECT id FROM nb_categories WHERE id = ?", *id);
  if (!found) return answerErr(res, req, 500, "ui.s041");
  if (!*found) return answerErr(res, req, 400, "admin_taxonomy.category_missing");
  auto db = DB();
  // An overlong name was refused above, but the description goes through cutDescription and is
  // stored in the form that returns.
  if (!db || !db->UpdatePrepared(
                 "UPDATE nb_categories SET name = ?, description = ?, sort_order = ? WHERE id = ?",
                 {name, cutDescription(field(req, "description")), *sort_order, *id})) {
    return answerErr(res, req, 500, "ui.s041");
  }
  InvalidateFeedAsideCache();
  jsonOK(res, nullptr, tr(req, "admin_categories.saved"));
}

// The category row is locked first, as board writes do, so no board can move into it while
// the emptiness check and the delete run.
void deleteCategory(App&, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return answerErr(res, req, 400, "api.t006");
  // The lambda has three ways out: a Refusal for a request that cannot be met, failWith for a
  // database error, and nullopt with failed empty for success. The two checks after the
  // transaction rely on that split.
  TxOutcome outcome = runInTx([&](Tx& tx, Error& failed) -> std::optional<Refusal> {
    auto category =
        tx.GetRowPrepared("SELECT id FROM nb_categories WHERE id = ? LIMIT 1 FOR UPDATE", {*id});
    if (!category) return failWith(failed, category.error());
    if (!category->has_value()) return Refusal{400, "admin_taxonomy.category_missing"};
    // One board is enough to refuse the delete, so the query stops at the first.
    auto board = tx.GetRowPrepared("SELECT id FROM nb_boards WHERE category_id = ? LIMIT 1", {*id});
    if (!board) return failWith(failed, board.error());
    if (board->has_value()) return Refusal{400, "api.s311"};
    auto deleted = tx.DeletePrepared("DELETE FROM nb_categories WHERE id = ?", {*id});
    if (!deleted) return failWith(failed, deleted.error());
    // The log entry is written in the same transaction and its error lands in failed, so a delete
    // that cannot be logged is answered as a failure.
    failed = modLogTx(tx, admin.UserID, "delete_category", "category", *id, "");
    return std::nullopt;
  });
  if (outcome.refused) return answerErr(res, req, outcome.refused->code, outcome.refused->key);
  if (outcome.failed) {
    logf("[admin] category delete failed: {}", outcome.failed.message());
    return answerErr(res, req, 500, "api.s312");
  }
  InvalidateFeedAsideCache();
  jsonOK(res, nullptr, tr(req, "api.s313"));
}

void createCategory(http::Request& req, http::Response& res) {
  const std::string name = field(req, "name");
  if (name.empty()) return jsonErrField(res, 400, tr(req, "api.t012"), "name");
  if (utf8Length(name) > kCategoryNameMaxChars) {
    return answerErr(res, req, 400, "admin_taxonomy.name_too_long");
  }
  const std::optional<int64_t> sort_order = sortOrderField(req, "sort_order");
  if (!sort_order) return answerErr(res, req, 400, "admin_taxonomy.bad_sort_order");
  // The submitted slug is used when slugFromField gives one; otherwise the slug is made from the
  // name.
  const std::string slug = slugFromField(field(req, "slug")).value_or(Slugify(name));
  auto db = DB();
  // The new category starts with status 1. Without a database the test stops at !db, and both
  // cases get the same 500.
  if (!db || !db->InsertPrepared(
                 "INSERT INTO nb_categories (slug, name, description, sort_order, status, "
                 "created_at) VALUES (?, ?, ?, ?, 1, ?)",
                 {slug, name, cutDescription(field(req, "description")), *sort_order, now()})) {
    return answerErr(res, req, 500, "login.create_fail");
  }
  InvalidateFeedAsideCache();
  jsonOK(res, nullptr, tr(req, "api.t026"));
}

// Serves both "on" and "off": the flag chooses the stored status, 1 or 0, and the message. A tag
// already in the requested state is still answered as a success.
void switchTag(http::Request& req, http::Response& res, bool on) {
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return answerErr(res, req, 400, "api.t006");
  // Tells a failed lookup (500) from an unknown tag (400) before the update, which would not
  // report a missing row as an error.
  std::optional<bool> found = rowExists("SELECT id FROM nb_tags WHERE id = ?", *id);
  if (!found) return answerErr(res, req, 500, "api.t013");
  if (!*found) return answerErr(res, req, 400, "api.s318");
  auto db = DB();
  if (!db || !db->UpdatePrepared("UPDATE nb_tags SET status = ? WHERE id = ?", {on ? 1 : 0, *id})) {
    return answerErr(res, req, 500, "api.t013");
  }
  forgetAllPostTags();  // posts show only tags that are on
  jsonOK(res, nullptr, tr(req, on ? "api.s316" : "api.s317"));
}

void updateTag(http::Request& req, http::Response& res) {
  const std::optional<int64_t> id = formID(req, "id");
  const std::string name = field(req, "name");
  if (!id) return answerErr(res, req, 400, "api.t006");
  if (name.empty()) return jsonErrField(res, 400, tr(req, "api.t009"), "name");
  if (utf8Length(name) > kTagNameMaxChars) {
    return answerErr(res, req, 400, "admin_taxonomy.name_too_long");
  }
  auto db = DB();
  if (!db) return answerErr(res, req, 500, "api.t013");
  // One read serves two purposes: it proves that the tag exists and supplies the slug to keep.
  auto stored = db->GetRowPrepared("SELECT id, slug FROM nb_tags WHERE id = ?", {*id});
  if (!stored) return answerErr(res, req, 500, "api.t013");
  if (!stored->has_value()) return answerErr(res, req, 400, "api.s318");
  // Falls back to the stored slug and not to one made from the new name, so renaming a tag without
  // giving a slug leaves its slug as it was.
  const std::string slug =
      slugFromField(field(req, "slug")).value_or(AsString(Col(**stored, "slug")));
  if (!db->UpdatePrepared("UPDATE nb_tags SET name = ?, slug = ? WHERE id = ?",
                          {name, slug, *id})) {
    return answerErr(res, req, 500, "api.t013");
  }
  // Name and slug may both have changed, so what is remembered for posts is dropped once the
  // update has succeeded.
  forgetAllPostTags();
  jsonOK(res, nullptr, tr(req, "admin_appearance.s022"));
}

void createTag(http::Request& req, http::Response& res) {
  const std::string name = field(req, "name");
  if (name.empty()) return jsonErrField(res, 400, tr(req, "api.t009"), "name");
  if (utf8Length(name) > kTagNameMaxChars) {
    return answerErr(res, req, 400, "admin_taxonomy.name_too_long");
  }
  // A new tag has no stored slug to fall back on, so unlike updateTag this derives one from the
  // name.
  const std::string slug = slugFromField(field(req, "slug")).value_or(Slugify(name));
  auto db = DB();
  if (!db || !db->InsertPrepared("INSERT INTO nb_tags (slug, name, status) VALUES (?, ?, 1)",
                                 {slug, name})) {
    return answerErr(res, req, 500, "login.create_fail");
  }
  // Nothing is forgotten here: a tag that has just been inserted is not yet attached to a post.
  jsonOK(res, nullptr, tr(req, "api.s320"));
}

}  // namespace

// Both field checks write their own answer on failure, hence the bare returns. They run before op
// is read, so a delete passes through them as well.
void apiCategory(App& app, http::Request& req, http::Response& res, const Session& admin) {
  if (!checkTextFields(req, res, {"op", "name", "slug", "description", "sort_order"})) return;
  if (!acceptNameField(req, res, "name", "api.field.category_name")) return;
  const std::string op = field(req, "op");
  if (op == "update") return updateCategory(req, res);
  if (op == "delete") return deleteCategory(app, req, res, admin);
  // An empty or unknown op ends up here and creates a category; a new operation therefore needs
  // its own branch above this line.
  createCategory(req, res);
}

void apiTag(App&, http::Request& req, http::Response& res, const Session&) {
  if (!checkTextFields(req, res, {"op", "slug"})) return;
  if (!acceptNameField(req, res, "name", "api.field.tag")) return;
  const std::string op = field(req, "op");
  // Both values share one handler: "on" passes true and "off" passes false. As with categories, an
  // op matched by no branch creates.
  if (op == "on" || op == "off") return switchTag(req, res, op == "on");
  if (op == "update") return updateTag(req, res);
  createTag(req, res);
}

}  // namespace nb::console
