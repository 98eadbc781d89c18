// The navigation editor: its page and the four changes it sends. Every change empties the
// public navigation cache, so the bar shows it on the next page view.
#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "admin/appearance/appearance.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/transaction.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/moderation/mod_log.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "site/caches/public_caches.h"
#include "site/nav/nav.h"

namespace nb {
namespace {

// Serves the navigation screen and applies its four form operations to nb_nav_items. Update,
// delete and status first load the entry through requireNavRow, while create and update take their
// input from readNavFields. Both helpers write the error response themselves, so an empty optional
// means that the caller must simply return. The four changes then go through loggedChange, which
// runs the statement and its moderation log entry in one transaction.
constexpr int64_t kDefaultNavSortOrder = 100;

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}
void answerErr(http::Response& res, const http::Request& req, int code, std::string_view key) {
  jsonErr(res, code, tr(req, key));
}

// The trimmed field as a whole base-10 number that fits the column; 100 otherwise.
int64_t navSortOrder(std::string_view field) {
  const std::string text = trim(field);
  // The 32-bit type sets the accepted range: "2147483647" is kept, while "2147483648" reports out
  // of range and becomes 100.
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The test on `end` rejects trailing text: "12abc" parses as 12 but stops at the "a", so the
  // result is 100. "-5" is accepted as -5; "+5" is not, since from_chars takes no plus sign.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return kDefaultNavSortOrder;
  }
  return value;
}

// What create and update store, once the title and the address have passed their checks.
struct NavFields {
  std::string title;
  std::string url;
  std::string target;
  std::string icon;
  int64_t sort_order = kDefaultNavSortOrder;
};

// Checks run in a fixed order and the first failure answers: the text fields, then the title
// (api.t189), then the address (api.t190). A caller that went on after an empty result would
// answer the request twice.
std::optional<NavFields> readNavFields(http::Request& req, http::Response& res) {
  if (!checkTextFields(req, res, {"title", "url", "target", "icon", "sort_order"})) {
    return std::nullopt;
  }
  std::optional<std::string> title = sanitizeNavTitle(req.FormValue("title"));
  if (!title) {
    answerErr(res, req, 400, "api.t189");
    return std::nullopt;
  }
  std::optional<std::string> url = sanitizeNavURL(req.FormValue("url"));
  if (!url) {
    answerErr(res, req, 400, "api.t190");
    return std::nullopt;
  }
  // A target other than exactly "_blank" is stored as "_self", so the column receives one of these
  // two values. An unusable icon or sort order has no error answer here, unlike the title and the
  // address.
  return NavFields{std::move(*title), std::move(*url),
                   req.FormValue("target") == "_blank" ? "_blank" : "_self",
                   sanitizeNavIcon(req.FormValue("icon")), navSortOrder(req.FormValue("sort_order"))};
}

// The entry named by the form's id: its title and built-in flag. Answers and gives nothing
// for an id that is not a positive number (400 api.t191), an unknown entry (400 api.t192)
// or a failed read (500).
std::optional<Row> requireNavRow(http::Request& req, http::Response& res) {
  std::optional<int64_t> id = formID(req, "id");
  if (!id) {
    answerErr(res, req, 400, "api.t191");
    return std::nullopt;
  }
  auto db = DB();
  if (!db) {
    answerErr(res, req, 500, "ui.s041");
    return std::nullopt;
  }
  // Two layers to unpack: the outer Result fails when the query fails, and the inner optional is
  // empty when no row has this id. The first is a server error, the second a bad request, so they
  // are tested separately.
  Result<std::optional<Row>> row =
      db->GetRowPrepared("SELECT id, title, is_system FROM nb_nav_items WHERE id = ?", {*id});
  if (!row) {
    logf("[admin] nav entry {} could not be read: {}", *id, row.error().message());
    answerErr(res, req, 500, "ui.s041");
    return std::nullopt;
  }
  if (!*row) {
    answerErr(res, req, 400, "api.t192");
    return std::nullopt;
  }
  return std::move(**row);
}

// The statement and its log line commit together; `id` 0 logs the id the statement inserted.
Result<int64_t> loggedChange(App& app, const Session& admin, std::string_view action, int64_t id,
                             std::string_view note,
                             const std::function<Result<int64_t>(Database&)>& change) {
  std::shared_ptr<Database> db = DB();
  Result<int64_t> done = inTransaction(db, [&]() -> Result<int64_t> {
    // Returning an error from this lambda, whether from the statement or from the log write, is
    // what keeps the transaction from committing. A change that cannot be logged is therefore not
    // made.
    Result<int64_t> changed = change(*db);
    if (!changed) return changed;
    // Create passes 0 because its id exists only after the insert, so the statement's result is
    // logged. The other operations pass the id of the row they loaded, and their statement's
    // result plays no part in the log line.
    if (Error error = modLog(app, admin.UserID, action, "nav_item", id > 0 ? id : *changed, note)) {
      return error;
    }
    return changed;
  });
  // Runs after the transaction has ended. Clearing the cache inside it would let a public page
  // view reload the old rows before the commit and keep showing them.
  if (done) InvalidatePublicNavCache();
  return done;
}

}  // namespace

void pageAdminNav(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "nav";
  data["PageTitle"] = tr(req, "page.admin_nav");
  auto db = DB();
  // A missing database handle is turned into a failed Result, so the branch below handles it
  // together with a failed query.
  Result<Rows> rows = db ? db->GetAllPrepared(
                               "SELECT id, nav_key, title, url, target, icon, sort_order, status, "
                               "is_system FROM nb_nav_items ORDER BY sort_order ASC, id ASC")
                         : Result<Rows>(Error("database not ready"));
  if (!rows) {
    logf("[admin] nav entries could not be read: {}", rows.error().message());
    // Answers in plain text instead of rendering, so a failed read cannot pass for an empty
    // navigation bar.
    res.text(503, tr(req, "api.server_error") + "\n");
    return;
  }
  // Built-in entries the operator has not renamed read as the public pages show them in the
  // console's language; saving that title keeps them built-in.
  const std::string lang = ResolveLanguage(req);
  // Changes the titles in this copy of the rows; the table keeps what it had.
  for (Row& row : *rows) {
    row["title"] = navEntryTitle(AsString(Col(row, "nav_key")), AsString(Col(row, "title")), lang);
  }
  data["NavItems"] = Value(std::move(*rows));
  render(app, req, res, "template/default/admin/nav.html", std::move(data));
}

void apiAdminNav(App& app, http::Request& req, http::Response& res, const Session& admin) {
  // The operation is trimmed but compared exactly, so " create " is accepted and "Create" gets the
  // 400 below.
  const std::string op = trim(req.FormValue("op"));
  if (op == "create") return apiAdminNavCreate(app, req, res, admin);
  if (op == "update") return apiAdminNavUpdate(app, req, res, admin);
  if (op == "delete") return apiAdminNavDelete(app, req, res, admin);
  if (op == "status") return apiAdminNavStatus(app, req, res, admin);
  answerErr(res, req, 400, "api.t024");
}

void apiAdminNavCreate(App& app, http::Request& req, http::Response& res, const Session& admin) {
  std::optional<NavFields> fields = readNavFields(req, res);
  if (!fields) return;
  // Read once so that created_at and updated_at are equal on a new entry.
  const int64_t at = now();
  Result<int64_t> id = loggedChange(app, admin, "nav_create", 0, fields->title, [&](Database& db) {
    // New entries get a NULL nav_key and is_system 0, which lets apiAdminNavDelete remove them
    // later, and status 1, so they start out shown.
    return db.InsertPrepared(
        "INSERT INTO nb_nav_items (nav_key, title, url, target, icon, sort_order, status, "
        "is_system, created_at, updated_at) VALUES (NULL, ?, ?, ?, ?, ?, 1, 0, ?, ?)",
        {fields->title, fields->url, fields->target, fields->icon, fields->sort_order, at, at});
  });
  if (!id) {
    logf("[admin] nav entry could not be created: {}", id.error().message());
    return answerErr(res, req, 500, "login.create_fail");
  }
  jsonOK(res, Value{{"id", *id}}, tr(req, "api.s631"));
}

void apiAdminNavUpdate(App& app, http::Request& req, http::Response& res, const Session& admin) {
  // The entry is looked up before the fields are read, so an unknown id is reported even when the
  // title or address is also wrong.
  std::optional<Row> row = requireNavRow(req, res);
  if (!row) return;
  std::optional<NavFields> fields = readNavFields(req, res);
  if (!fields) return;
  const int64_t id = AsInt64(Col(*row, "id"));
  Result<int64_t> updated =
      loggedChange(app, admin, "nav_update", id, fields->title, [&](Database& db) {
        // Leaves nav_key, is_system and status alone: built-in entries can be edited without
        // losing their flag, and a hidden entry stays hidden. Visibility changes go through
        // apiAdminNavStatus.
        return db.UpdatePrepared(
            "UPDATE nb_nav_items SET title = ?, url = ?, target = ?, icon = ?, sort_order = ?, "
            "updated_at = ? WHERE id = ?",
            {fields->title, fields->url, fields->target, fields->icon, fields->sort_order, now(),
             id});
      });
  if (!updated) {
    logf("[admin] nav entry {} could not be updated: {}", id, updated.error().message());
    return answerErr(res, req, 500, "ui.s041");
  }
  jsonOK(res, nullptr, tr(req, "admin_appearance.s022"));
}

void apiAdminNavDelete(App& app, http::Request& req, http::Response& res, const Session& admin) {
  std::optional<Row> row = requireNavRow(req, res);
  if (!row) return;
  // Built-in entries cannot be deleted, but apiAdminNavStatus makes no such check, so they can be
  // hidden instead.
  if (AsInt64(Col(*row, "is_system")) == 1) return answerErr(res, req, 400, "api.t193");
  const int64_t id = AsInt64(Col(*row, "id"));
  Result<int64_t> deleted =
      loggedChange(app, admin, "nav_delete", id, AsString(Col(*row, "title")), [&](Database& db) {
        // The is_system condition repeats the check above inside the statement, so an entry
        // flagged as built-in after it was loaded is still not deleted.
        return db.DeletePrepared("DELETE FROM nb_nav_items WHERE id = ? AND is_system = 0", {id});
      });
  if (!deleted) {
    logf("[admin] nav entry {} could not be deleted: {}", id, deleted.error().message());
    return answerErr(res, req, 500, "ui.s041");
  }
  jsonOK(res, nullptr, tr(req, "api.s313"));
}

void apiAdminNavStatus(App& app, http::Request& req, http::Response& res, const Session& admin) {
  std::optional<Row> row = requireNavRow(req, res);
  if (!row) return;
  // Either field can hide the entry, and hiding wins: status=1 with hide=1 stores 0. With neither
  // field sent the entry is shown, so a request for this operation must state when it means to
  // hide.
  const bool hide = req.FormValue("status") == "0" || req.FormValue("hide") == "1";
  const int64_t status = hide ? 0 : 1;
  const int64_t id = AsInt64(Col(*row, "id"));
  // The log note is the new state, "0" or "1", where the other operations log a title.
  Result<int64_t> updated =
      loggedChange(app, admin, "nav_status", id, std::to_string(status), [&](Database& db) {
        return db.UpdatePrepared("UPDATE nb_nav_items SET status = ?, updated_at = ? WHERE id = ?",
                                 {status, now(), id});
      });
  if (!updated) {
    logf("[admin] nav entry {} status could not be changed: {}", id, updated.error().message());
    return answerErr(res, req, 500, "ui.s041");
  }
  jsonOK(res, nullptr, tr(req, "api.t194"));
}

}  // namespace nb
