// The console pages of the site's structure: boards with their moderators, categories, tags
// and announcements. A failed read shows an empty list.
#include <algorithm>
#include <map>
#include <string>

#include "admin/console/console_detail.h"
#include "admin/console/pager.h"
#include "admin/console/taxonomy.h"
#include "core/render/render.h"
#include "core/render/script_values.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/tmpl/template.h"

namespace nb::console {
namespace {

// The boards page edits the whole structure at once; a site far beyond these numbers would
// need a paged screen.
constexpr int64_t kMaxBoardsListed = 1000;
constexpr int64_t kMaxCategoriesListed = 1000;
// The boards page passes this number to the template and uses it to work out mod_more, so the
// names shown and the "more" count stay in step.
constexpr int64_t kBoardModsPreview = 3;
constexpr int64_t kDefaultPageSize = 50;

// No database and a failed query both give no rows, so callers cannot tell a failure from an empty
// table.
Rows readRows(const std::string& sql, const Args& args = {}) {
  auto db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(sql, args);
  return rows ? std::move(*rows) : Rows{};
}

// A failed read or a negative value gives 0, which pageSlice turns into a single empty page.
int64_t readCount(const std::string& sql) {
  auto db = DB();
  if (!db) return 0;
  Result<Value> n = db->GetOnePrepared(sql);
  return n ? std::max<int64_t>(AsInt64(*n), 0) : 0;
}

Value rowsValue(Rows rows) {
  Value list = Value::array();
  for (Row& row : rows) list.push_back(std::move(row));
  return list;
}

// The page of a paged list: size from page_size, number from page (clamped by the pager).
struct PageSlice {
  int64_t page = 1;
  int64_t size = kDefaultPageSize;
  int64_t total = 0;
  int64_t offset() const { return (page - 1) * size; }
};

// The page count is rounded up and is at least 1. With 120 rows and size 50 it is (120 + 49) / 50
// = 3, so page=9 becomes page 3 with offset 100; with no rows the page is 1 and the offset 0. The
// division relies on parseAdminPageSize giving a size above zero.
PageSlice pageSlice(const http::Request& req, int64_t total) {
  PageSlice slice;
  slice.size = parseAdminPageSize(req.queryValue("page_size"), kDefaultPageSize);
  slice.total = total;
  const int64_t pages = std::max<int64_t>((total + slice.size - 1) / slice.size, 1);
  const std::optional<int64_t> asked = parseID(trim(req.queryValue("page")));
  // A missing or unreadable page number means the first page; one past the end means the last.
  slice.page = std::clamp<int64_t>(asked.value_or(1), 1, pages);
  return slice;
}

void injectPager(Value& data, const http::Request& req, std::string_view base,
                 const PageSlice& slice) {
  // Each link repeats the current page size, so moving between pages keeps it. The callback
  // borrows req and slice by reference and must not be kept beyond this call.
  injectAdminPager(data, slice.page, slice.size, slice.total,
                   [&, base](int64_t n) { return adminPagerURL(base, req, n, slice.size); });
}

// {"id", "name"} of each row, as script data.
std::string idNameJSON(const Rows& rows) {
  Value list = Value::array();
  for (const Row& row : rows) {
    list.push_back({{"id", AsInt64(Col(row, "id"))}, {"name", AsString(Col(row, "name"))}});
  }
  // The page's script gets an array in every case, even when mustJSON gives an empty object.
  const std::string text = mustJSON(list);
  return text == "{}" ? "[]" : text;
}

// Moderators of the listed boards, in nb_board_mods order, grouped by board.
std::map<int64_t, Value> moderatorsByBoard(const Rows& boards) {
  // One query serves all the boards instead of one query per board. A board without moderators
  // gets no entry, so callers must handle a missing key. The inner join leaves out a moderator
  // whose user row is gone.
  std::map<int64_t, Value> by_board;
  // Without boards the list would be "IN ()", which is not valid SQL.
  if (boards.empty()) return by_board;
  std::string sql =
      "SELECT m.board_id, m.user_id, u.username, u.display_name FROM nb_board_mods m "
      "JOIN nb_users u ON u.id = m.user_id WHERE m.board_id IN (";
  Args ids;
  for (const Row& board : boards) {
    // Adds one placeholder per board, so three boards give "?,?,?"; the ids travel as arguments in
    // the same order.
    sql += ids.empty() ? "?" : ",?";
    ids.push_back(AsInt64(Col(board, "id")));
  }
  sql += ") ORDER BY m.id";
  for (const Row& row : readRows(sql, ids)) {
    Value& list = by_board[AsInt64(Col(row, "board_id"))];
    // Looking up a new board id creates a null entry, which becomes a list before its first
    // moderator is added.
    if (list.is_null()) list = Value::array();
    list.push_back({{"user_id", AsInt64(Col(row, "user_id"))},
                    {"username", AsString(Col(row, "username"))},
                    {"display_name", trimSpace(AsString(Col(row, "display_name")))}});
  }
  return by_board;
}

// Reduces both flags to exactly 0 or 1: a stored 2 or a null becomes 0.
Value normalisedAnnouncement(Row row) {
  row["sticky"] = AsInt64(Col(row, "sticky")) == 1 ? 1 : 0;
  row["status"] = AsInt64(Col(row, "status")) == 1 ? 1 : 0;
  return row;
}

}  // namespace

void pageAdminBoards(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "boards";
  data["PageTitle"] = tr(req, "category.boards");
  // The left join keeps a board whose category is missing; its cat_name then comes back null and
  // is removed below.
  Rows boards = readRows(
      "SELECT b.*, c.name AS cat_name FROM nb_boards b "
      "LEFT JOIN nb_categories c ON c.id = b.category_id ORDER BY b.id LIMIT ?",
      {kMaxBoardsListed});
  Rows categories =
      readRows("SELECT * FROM nb_categories ORDER BY id LIMIT ?", {kMaxCategoriesListed});
  std::map<int64_t, Value> mods = moderatorsByBoard(boards);

  Value mods_json = Value::object();
  for (Row& board : boards) {
    const int64_t id = AsInt64(Col(board, "id"));
    Value list = mods.count(id) ? mods[id] : Value::array();
    const int64_t count = static_cast<int64_t>(list.size());
    // The template finds the key absent rather than null when the board has no category.
    if (Col(board, "cat_name").is_null()) board.erase("cat_name");
    // This copy has to come before the list is moved into mods_json at the end of the loop.
    board["mods"] = list;
    board["mod_count"] = count;
    // Five moderators give 2 more, and three or fewer give 0.
    board["mod_more"] = std::max<int64_t>(count - kBoardModsPreview, 0);
    mods_json[std::to_string(id)] = std::move(list);
  }
  // The script data must be built before the rows are moved into the Boards and Categories values
  // below.
  data["BoardsJSON"] = tmpl::trustedJS(idNameJSON(boards));
  data["CatsJSON"] = tmpl::trustedJS(idNameJSON(categories));
  data["ModsByBoardJSON"] = tmpl::trustedJS(mustJSON(mods_json));
  data["Boards"] = rowsValue(std::move(boards));
  data["Categories"] = rowsValue(std::move(categories));
  data["BoardModsPreview"] = kBoardModsPreview;
  render(app, req, res, "template/default/admin/boards.html", std::move(data));
}

void pageAdminCategories(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "cats";
  data["PageTitle"] = tr(req, "page.categories");
  // The count comes first because the page number is clamped against it before the offset is used.
  const PageSlice slice = pageSlice(req, readCount("SELECT COUNT(*) FROM nb_categories"));
  data["Categories"] =
      rowsValue(readRows("SELECT * FROM nb_categories ORDER BY id DESC LIMIT ? OFFSET ?",
                         {slice.size, slice.offset()}));
  injectPager(data, req, "/admin/categories", slice);
  render(app, req, res, "template/default/admin/categories.html", std::move(data));
}

void pageAdminTags(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "tags";
  data["PageTitle"] = tr(req, "tag.suffix");
  const PageSlice slice = pageSlice(req, readCount("SELECT COUNT(*) FROM nb_tags"));
  data["Tags"] = rowsValue(
      readRows("SELECT * FROM nb_tags ORDER BY id LIMIT ? OFFSET ?", {slice.size, slice.offset()}));
  injectPager(data, req, "/admin/tags", slice);
  render(app, req, res, "template/default/admin/tags.html", std::move(data));
}

void pageAdminAnnouncements(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "ann";
  data["PageTitle"] = tr(req, "page.announcements");
  const PageSlice slice = pageSlice(req, readCount("SELECT COUNT(*) FROM nb_announcements"));
  Value list = Value::array();
  Value boot = Value::object();
  // Descending order puts rows with status 1 ahead of those with 0, then sticky ones, then the
  // newest.
  for (Row& row : readRows("SELECT id, title, body, status, sticky, created_at "
                           "FROM nb_announcements ORDER BY status DESC, sticky DESC, id DESC "
                           "LIMIT ? OFFSET ?",
                           {slice.size, slice.offset()})) {
    Value item = normalisedAnnouncement(std::move(row));
    const int64_t id = AsInt64(Col(item, "id"));
    // Keyed by the id as text, since JSON object keys are strings. The flags are taken after
    // normalising, so the list and the script data agree, and everything is copied before the item
    // is moved into the list.
    boot[std::to_string(id)] = {{"id", id},
                                {"title", AsString(Col(item, "title"))},
                                {"body", AsString(Col(item, "body"))},
                                {"sticky", item["sticky"]},
                                {"status", item["status"]}};
    list.push_back(std::move(item));
  }
  data["Announcements"] = std::move(list);
  data["AnnouncementsBootJSON"] = tmpl::trustedJS(mustJSON(boot));
  // The pager has to be added before render, which takes the data over.
  injectPager(data, req, "/admin/announcements", slice);
  render(app, req, res, "template/default/admin/announcements.html", std::move(data));
}

}  // namespace nb::console
