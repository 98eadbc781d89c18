// Announcements, the stored texts of the built-in site pages, and the share bar switches.
#include <functional>
#include <string>

#include "admin/console/console_detail.h"
#include "admin/console/taxonomy.h"
#include "admin/console/taxonomy_form.h"
#include "core/app/json_answer.h"
#include "core/db/settings.h"
#include "core/guards/form_input.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "site/caches/public_caches.h"
#include "site/pages/public_pages.h"
#include "site/thread/share_bar.h"

namespace nb::console {
namespace {

using namespace taxonomy;

// Handles three console forms: announcements, the texts of built-in pages and the share bar
// switches. For announcements, apiAnnounce checks the text fields and picks a handler by op.
// Deleting, toggling and updating look the row up through announcementID, then write through
// changeLogged, which pairs the statement with a moderation-log line and drops the sticky
// announcement cache. Creating has no row to look up and inserts directly. The page texts and the
// share bar each have their own function, which shares no state with the announcements.
constexpr const char* kAnnounceExists = "SELECT id FROM nb_announcements WHERE id = ?";

// The id of an existing announcement, or the refusal already answered.
std::optional<int64_t> announcementID(http::Request& req, http::Response& res,
                                      std::string_view missing_key) {
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) {
    answerErr(res, req, 400, missing_key);
    return std::nullopt;
  }
  // No value means the lookup itself failed and answers 500; false means there is no such row and
  // answers 400. The missing row has to be caught here, because changeLogged tests its statement
  // for an error and not for the number of rows changed.
  std::optional<bool> found = rowExists(kAnnounceExists, *id);
  if (!found) {
    answerErr(res, req, 500, "api.server_error");
    return std::nullopt;
  }
  if (!*found) {
    answerErr(res, req, 400, "admin_taxonomy.announce_missing");
    return std::nullopt;
  }
  return id;
}

// The statement and its log line commit together; false (nothing kept) when either failed.
bool changeLogged(App& app, const Session& admin, std::string_view action, int64_t id,
                  std::string_view note, const std::function<Result<int64_t>(Database&)>& change) {
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  // The log line is written only once the statement has succeeded. Whichever step fails first
  // hands its error to WithTx, and the caller sees only false, so the cause goes to the server log
  // here.
  Error failed = db->WithTx([&](Tx&) -> Error {
    Result<int64_t> changed = change(*db);
    if (!changed) return changed.error();
    return modLog(app, admin.UserID, action, "announce", id, note);
  });
  if (failed) {
    logf("[admin] {} of announcement {}: {}", action, id, failed.message());
    return false;
  }
  // Reached only after the transaction succeeded, so a reader that refills the cache from now on
  // finds the new row. It runs for every kind of change, since deleting, hiding or retitling can
  // alter the sticky bar as much as the sticky switch does.
  InvalidateStickyAnnounceCache();
  return true;
}

void deleteAnnouncement(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::optional<int64_t> id = announcementID(req, res, "api.t006");
  if (!id) return;
  if (!changeLogged(app, admin, "announce_delete", *id, "", [&](Database& db) {
        return db.DeletePrepared("DELETE FROM nb_announcements WHERE id = ?", {*id});
      })) {
    return answerErr(res, req, 500, "api.server_error");
  }
  jsonOK(res, nullptr, tr(req, "api.s313"));
}

// toggle_sticky and toggle_status: only "1" switches on.
void toggleAnnouncement(App& app, http::Request& req, http::Response& res, const Session& admin,
                        bool sticky) {
  const std::optional<int64_t> id = announcementID(req, res, "api.t006");
  if (!id) return;
  const bool on = req.FormValue(sticky ? "sticky" : "status") == "1";
  // The column differs between the two switches and a column name cannot be a bound value, so one
  // of two fixed statements is picked.
  const std::string sql = sticky ? "UPDATE nb_announcements SET sticky = ? WHERE id = ?"
                                 : "UPDATE nb_announcements SET status = ? WHERE id = ?";
  // The note records the new state, not the old one: op toggle_status with status=0 stores 0 and
  // logs "announce_status" with note "0".
  if (!changeLogged(app, admin, sticky ? "announce_sticky" : "announce_status", *id, on ? "1" : "0",
                    [&](Database& db) {
                      return db.UpdatePrepared(sql, {on ? 1 : 0, *id});
                    })) {
    return answerErr(res, req, 500, "api.t017");
  }
  const char* message =
      sticky ? (on ? "已置顶（将显示于导航栏上方公告条）" : "已取消置顶（不再显示于顶栏公告条）")
             : (on ? "已恢复发布（将出现在前台公告页）" : "已隐藏（前台公告页与顶栏均不再显示）");
  jsonOK(res, nullptr, message);
}

// The limit is inclusive, so a title of exactly kAnnouncementTitleMaxChars passes. Length is
// counted in characters: three Chinese characters count as 3, although they take 9 bytes.
bool titleTooLong(const std::string& title) {
  return utf8Length(title) > kAnnouncementTitleMaxChars;
}

// The title is checked before the id, so a bad title is answered without a query. The statement
// rewrites sticky from the form on each save but leaves status alone, so editing a hidden
// announcement keeps it hidden.
void updateAnnouncement(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string title = field(req, "title");
  if (title.empty()) return answerErr(res, req, 400, "api.t018");
  if (titleTooLong(title)) return answerErr(res, req, 400, "admin_taxonomy.title_too_long");
  const std::optional<int64_t> id = announcementID(req, res, "api.t018");
  if (!id) return;
  if (!changeLogged(app, admin, "announce_update", *id, title, [&](Database& db) {
        return db.UpdatePrepared(
            "UPDATE nb_announcements SET title = ?, body = ?, sticky = ? WHERE id = ?",
            {title, field(req, "body"), switchOn(req.FormValue("sticky")) ? 1 : 0, *id});
      })) {
    return answerErr(res, req, 500, "ui.s041");
  }
  jsonOK(res, nullptr, tr(req, "admin_appearance.s022"));
}

// A new announcement is stored with status 1, so it is published at once. The insert does not go
// through changeLogged, which is why the sticky cache has to be dropped here as well.
void createAnnouncement(http::Request& req, http::Response& res) {
  const std::string title = field(req, "title");
  if (title.empty()) return answerErr(res, req, 400, "api.t018");
  if (titleTooLong(title)) return answerErr(res, req, 400, "admin_taxonomy.title_too_long");
  auto db = DB();
  if (!db || !db->InsertPrepared(
                 "INSERT INTO nb_announcements (title, body, status, sticky, created_at) "
                 "VALUES (?, ?, 1, ?, ?)",
                 {title, field(req, "body"), switchOn(req.FormValue("sticky")) ? 1 : 0, now()})) {
    return answerErr(res, req, 500, "api.t019");
  }
  InvalidateStickyAnnounceCache();
  jsonOK(res, nullptr, tr(req, "api.s334"));
}

}  // namespace

// The text fields are checked before any of them is used. An op outside the four named ones, an
// empty one included, ends in creation, which still demands a title.
void apiAnnounce(App& app, http::Request& req, http::Response& res, const Session& admin) {
  if (!checkTextFields(req, res, {"op", "title", "body"})) return;
  const std::string op = field(req, "op");
  if (op == "delete") return deleteAnnouncement(app, req, res, admin);
  if (op == "toggle_sticky") return toggleAnnouncement(app, req, res, admin, true);
  if (op == "toggle_status") return toggleAnnouncement(app, req, res, admin, false);
  if (op == "update") return updateAnnouncement(app, req, res, admin);
  createAnnouncement(req, res);
}

// The row of a built-in page, by its slug; the texts are stored as sent (the page view renders
// the body through the body sanitiser and escapes the title).
void apiSitePageText(App&, http::Request& req, http::Response& res, const Session&) {
  if (!checkTextFields(req, res, {"slug", "title", "body"})) return;
  const std::string slug = req.FormValue("slug");
  const std::string title = req.FormValue("title");
  if (utf8Length(title) > kSitePageTitleMaxChars) {
    return answerErr(res, req, 400, "admin_taxonomy.title_too_long");
  }
  auto db = DB();
  if (!db) return answerErr(res, req, 500, "ui.s041");
  // An UPDATE that matches no row is not an error, so an unknown slug has to be found by reading
  // first. This endpoint changes existing pages and adds none.
  auto found = db->GetRowPrepared("SELECT slug FROM nb_pages WHERE slug = ?", {slug});
  if (!found) return answerErr(res, req, 500, "ui.s041");
  if (!found->has_value()) return answerErr(res, req, 400, "admin_taxonomy.page_missing");
  if (!db->UpdatePrepared("UPDATE nb_pages SET title = ?, body = ?, updated_at = ? WHERE slug = ?",
                          {title, req.FormValue("body"), now(), slug})) {
    return answerErr(res, req, 500, "ui.s041");
  }
  jsonOK(res, nullptr, tr(req, "api.t028"));
}

// The platform switches go first and are read back, so that a failed write answers as one;
// the bar's own switch follows.
void apiShareBar(App& app, http::Request& req, http::Response& res, const Session&) {
  SharePlatformMap platforms;
  // Walking the catalogue gives every known platform an explicit value: one whose field is not "1"
  // is stored as off, and a posted key outside the catalogue is ignored.
  for (const SharePlatform& platform : sharePlatformCatalog()) {
    const std::string key(platform.key);
    platforms[key] = req.FormValue("share_platform_" + key) == "1";
  }
  saveSharePlatforms(app, platforms);
  if (getSharePlatforms(app) != platforms) return answerErr(res, req, 500, "api.server_error");
  const std::string enabled = req.FormValue("share_bar_enabled");
  // Any other value, or none, switches the bar off. If this write fails, the platform switches
  // above are already stored; sending the same form again writes the same values.
  const bool on = enabled == "1" || enabled == "on" || enabled == "true";
  if (Error err = UpsertSetting("share_bar_enabled", on ? "1" : "0")) {
    logf("[admin] share bar switch: {}", err.message());
    return answerErr(res, req, 500, "api.server_error");
  }
  jsonOK(res, nullptr, tr(req, "admin_appearance.s022"));
}

}  // namespace nb::console
