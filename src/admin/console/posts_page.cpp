// The console's posts page: every post whatever its status, newest first, with a text search,
// four filters and the console pager.
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "admin/console/pager.h"
#include "admin/console/admin_posts.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int64_t kDefaultPageSize = 50;
constexpr double kBoostLimit = 5.0;
constexpr double kBoostShown = 0.0005;

// The list columns: no body, so a page carries only what it shows. The posts are read first, in
// id order, so that the limit stops the walk; authors and boards are looked up per row by
// primary key (a join buffer over the few boards would lose the order and sort every post).
constexpr const char* kListColumns =
    "SELECT p.id, p.board_id, p.user_id, p.post_type, p.title, p.slug, p.link_url, p.score, "
    "p.comment_count, p.view_count, p.favorite_count, p.hot_score, p.admin_boost, "
    "p.boost_until, p.boost_note, p.status, p.sticky, IFNULL(p.is_featured, 0) AS is_featured, "
    "p.created_at, p.updated_at, p.edited_at, p.trashed_by, u.username, u.display_name, "
    "u.profile_slug, b.name AS board_name, b.slug AS board_slug, "
    "(SELECT COUNT(*) FROM nb_reports r WHERE r.target_type = 'post' AND r.target_id = p.id "
    "AND r.status = 0) AS report_open ";
constexpr const char* kJoins =
    "FROM nb_posts p STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id = p.user_id "
    "STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id WHERE 1 = 1";

struct Condition {
  std::string sql;
  Args args;
};

Condition buildCondition(const AdminPostFilters& f) {
  Condition c{kJoins, {}};
  if (!f.q.empty()) {
    const std::string like = "%" + f.q + "%";
    c.sql += " AND (p.title LIKE ? OR u.username LIKE ? OR CAST(p.id AS CHAR) = ?)";
    c.args.insert(c.args.end(), {like, like, f.q});
  }
  if (f.board_id > 0) {
    c.sql += " AND p.board_id = ?";
    c.args.push_back(f.board_id);
  }
  if (!f.status.empty()) {
    c.sql += " AND p.status = ?";
    c.args.push_back(f.status == "1" ? 1 : 0);
  }
  if (!f.post_type.empty()) {
    c.sql += " AND p.post_type = ?";
    c.args.push_back(f.post_type);
  }
  if (!f.featured.empty()) {
    c.sql += " AND IFNULL(p.is_featured, 0) = ?";
    c.args.push_back(f.featured == "1" ? 1 : 0);
  }
  return c;
}

int64_t countPosts(Database& db, const Condition& c) {
  auto total = db.GetOnePrepared("SELECT COUNT(*) " + c.sql, c.args);
  if (!total) logf("[admin] count posts: {}", total.error().message());
  return total ? AsInt64(*total) : 0;
}

Rows readPage(Database& db, const Condition& c, int64_t limit, int64_t offset) {
  Args args = c.args;
  args.push_back(limit);
  args.push_back(offset);
  auto rows = db.GetAllPrepared(
      std::string(kListColumns) + c.sql + " ORDER BY p.id DESC LIMIT ? OFFSET ?", args);
  if (!rows) logf("[admin] list posts: {}", rows.error().message());
  return rows ? std::move(*rows) : Rows();
}

Rows readBoards(Database& db) {
  auto rows = db.GetAllPrepared("SELECT id, name FROM nb_boards ORDER BY sort_order, id");
  return rows ? std::move(*rows) : Rows();
}

int64_t parsePage(const std::string& text) {
  auto page = parseID(text);
  return page ? *page : 0;
}

// The filters that apply, in link order, as name/value pairs.
std::vector<std::pair<std::string, std::string>> appliedFilters(const AdminPostFilters& f) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!f.q.empty()) out.emplace_back("q", f.q);
  if (f.board_id > 0) out.emplace_back("board_id", f.board_id_text);
  if (!f.status.empty()) out.emplace_back("status", f.status);
  if (!f.post_type.empty()) out.emplace_back("post_type", f.post_type);
  if (!f.featured.empty()) out.emplace_back("featured", f.featured);
  return out;
}

double effectiveBoost(const Row& row, int64_t now) {
  const int64_t until = AsInt64(Col(row, "boost_until"));
  if (until >= 1 && now >= until) return 0;
  return std::clamp(AsFloat(Col(row, "admin_boost")), -kBoostLimit, kBoostLimit);
}

}  // namespace

AdminPostFilters readAdminPostFilters(const http::Request& req) {
  AdminPostFilters f;
  f.q = trim(req.queryValue("q"));
  if (!isValidUtf8(f.q)) f.q.clear();
  f.board_id_text = trim(req.queryValue("board_id"));
  if (auto board = parseID(f.board_id_text)) f.board_id = *board;
  const std::string status = trim(req.queryValue("status"));
  if (status == "0" || status == "1") f.status = status;
  const std::string type = trim(req.queryValue("post_type"));
  if (type == "text" || type == "link") f.post_type = type;
  const std::string featured = trim(req.queryValue("featured"));
  if (featured == "0" || featured == "1") f.featured = featured;
  return f;
}

void decorateAdminPostRow(Row& row, int64_t now) {
  if (trim(AsString(Col(row, "display_name"))).empty()) row["display_name"] = Col(row, "username");
  row["hot_score_s"] = fmt::format("{:.3f}", AsFloat(Col(row, "hot_score")));
  const double boost = effectiveBoost(row, now);
  const bool on = boost > kBoostShown || boost < -kBoostShown;
  row["boost_on"] = on;
  if (on) {
    std::string label = fmt::format("{:.1f}", boost);
    if (label.front() != '-') label.insert(0, "+");
    row["boost_label"] = label;
    const std::string note = trim(AsString(Col(row, "boost_note")));
    row["boost_title"] = note.empty() ? std::string("运营加权") : "运营加权：" + note;
  }
  const std::string id = std::to_string(AsInt64(Col(row, "id")));
  row["feed_pool_url"] = "/admin/feed-pool?tab=pool&post_id=" + id + "&q=" + id;
}

void pageAdminPosts(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "posts";
  data["PageTitle"] = TLang(ResolveLanguage(req), "search.posts");
  const AdminPostFilters filters = readAdminPostFilters(req);
  const int64_t page_size = parseAdminPageSize(trim(req.queryValue("page_size")), kDefaultPageSize);

  Rows posts;
  Rows boards;
  int64_t total = 0;
  int64_t page = 1;
  if (auto db = DB()) {
    const Condition condition = buildCondition(filters);
    total = countPosts(*db, condition);
    const int64_t pages = std::max<int64_t>((total + page_size - 1) / page_size, 1);
    page = std::clamp<int64_t>(parsePage(trim(req.queryValue("page"))), 1, pages);
    posts = readPage(*db, condition, page_size, (page - 1) * page_size);
    boards = readBoards(*db);
  }
  const int64_t at = now();
  for (Row& row : posts) decorateAdminPostRow(row, at);

  data["Posts"] = Value(std::move(posts));
  data["Boards"] = Value(std::move(boards));
  data["Q"] = filters.q;
  if (filters.board_id > 0) data["BoardFilter"] = std::to_string(filters.board_id);
  if (!filters.status.empty()) data["StatusFilter"] = filters.status;
  if (!filters.post_type.empty()) data["TypeFilter"] = filters.post_type;
  if (!filters.featured.empty()) data["FeaturedFilter"] = filters.featured;

  const auto applied = appliedFilters(filters);
  injectAdminPager(data, page, page_size, total, [&applied, page_size](int64_t n) {
    http::Values values;
    for (const auto& [name, value] : applied) values[name] = {value};
    values["page"] = {std::to_string(n)};
    values["page_size"] = {std::to_string(page_size)};
    return "/admin/posts?" + http::encodeValues(values);
  });
  data["PagerFormAction"] = "/admin/posts";
  Value hiddens = Value::array();
  for (const auto& [name, value] : applied) hiddens.push_back(Value{{"name", name}, {"value", value}});
  data["PagerHiddens"] = std::move(hiddens);
  render(app, req, res, "template/default/admin/posts.html", std::move(data));
}

}  // namespace nb
