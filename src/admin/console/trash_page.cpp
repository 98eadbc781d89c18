// The console's trash page: the newest hidden posts, or the newest trashed attachments.
#include <ctime>
#include <string>

#include "admin/console/admin_posts.h"
#include "admin/console/console_detail.h"
#include "admin/console/storage_console.h"
#include "attach/store/attach_rows.h"
#include "attach/store/driver.h"
#include "core/render/render.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int64_t kTrashRows = 120;
// Days the attachments tab offers for purging trashed attachments by age.
constexpr int64_t kPurgeDays = 30;

Rows readOrEmpty(const std::string& sql, const Args& args) {
  auto db = DB();
  if (!db) return {};
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows) logf("[admin] trash list: {}", rows.error().message());
  return rows ? std::move(*rows) : Rows();
}

// Hidden posts newest trashed first, along (status, updated_at); no bodies. Authors and
// boards are looked up per post, so the walk keeps the index order and stops at the limit.
Rows trashedPosts(const std::string& q) {
  std::string sql =
      "SELECT p.id, p.board_id, p.user_id, p.post_type, p.title, p.slug, p.status, p.score, "
      "p.comment_count, p.created_at, p.updated_at, p.trashed_by, u.username, "
      "b.slug AS board_slug, b.name AS board_name FROM nb_posts p "
      "STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id = p.user_id "
      "STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id "
      "WHERE p.status = 0";
  Args args;
  if (!q.empty()) {
    sql += " AND (p.title LIKE ? OR CAST(p.id AS CHAR) = ?)";
    args = {"%" + q + "%", q};
  }
  sql += " ORDER BY p.updated_at DESC, p.id DESC LIMIT ?";
  args.push_back(kTrashRows);
  return readOrEmpty(sql, args);
}

// YYYY-MM-DD HH:MM in the server's time zone, "—" for no time.
std::string trashTimeText(const Row& row) {
  int64_t at = AsInt64(Col(row, "deleted_at"));
  if (at <= 0) at = AsInt64(Col(row, "updated_at"));
  if (at <= 0) return "—";
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::string firstText(const http::Request& req, std::string_view name) {
  std::string text = trim(req.queryValue(name));
  return isValidUtf8(text) ? text : std::string();
}

}  // namespace

void pageAdminTrash(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "trash";
  data["PageTitle"] = console::tr(req, "page.admin_trash");
  const bool attach_tab = toLower(trim(req.queryValue("tab"))) == "attach";
  data["TrashTab"] = attach_tab ? "attach" : "posts";
  data["Q"] = firstText(req, "q");
  if (attach_tab) return pageAdminTrashAttach(app, req, res, data);
  data["TrashPosts"] = Value(trashedPosts(data["Q"].get<std::string>()));
  render(app, req, res, "template/default/admin/trash.html", std::move(data));
}

void pageAdminTrashAttach(App& app, http::Request& req, http::Response& res, Value& data) {
  const std::string user = firstText(req, "user");
  const std::string driver = firstText(req, "driver");
  Rows rows = console::consoleAttachmentList(
      {.status = 0, .user = user, .driver = driver, .q = data.value("Q", "")}, kTrashRows);
  decorateAdminAttachRows(rows);
  for (Row& row : rows) row["deleted_str"] = trashTimeText(row);
  data["TrashAttaches"] = Value(std::move(rows));
  data["QUser"] = user;
  data["QDriver"] = driver;
  data["Drivers"] = Value(attachdrv::RegisteredNames());
  data["PurgeDays"] = kPurgeDays;
  render(app, req, res, "template/default/admin/trash.html", std::move(data));
}

}  // namespace nb
