// The console's posts page: every post whatever its status, newest first, with a text search,
// four filters and the console pager.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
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
// A boost this small in either direction counts as none and gets no label.
constexpr double kBoostShown = 0.0005;

// The page's rows: no body, so a page carries only what it shows; authors and boards are looked
// up per row by primary key.
constexpr const char* kListColumns =
    "SELECT p.id, p.board_id, p.user_id, p.post_type, p.title, p.slug, p.link_url, p.score, "
    "p.comment_count, p.view_count, p.favorite_count, p.hot_score, p.admin_boost, "
    "p.boost_until, p.boost_note, p.status, p.sticky, IFNULL(p.is_featured, 0) AS is_featured, "
    "p.created_at, p.updated_at, p.edited_at, p.trashed_by, u.username, u.display_name, "
    "u.profile_slug, b.name AS board_name, b.slug AS board_slug, "
    "(SELECT COUNT(*) FROM nb_reports r WHERE r.target_type = 'post' AND r.target_id = p.id "
    "AND r.status = 0) AS report_open ";
// The join order is fixed, posts first, then one author and one board by primary key. These are
// inner joins, so a post whose author or board row is gone is counted and listed by id but yields
// no row here.
constexpr const char* kJoins =
    "FROM nb_posts p STRAIGHT_JOIN nb_users u FORCE INDEX (PRIMARY) ON u.id = p.user_id "
    "STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id ";

// Posts are listed by id through this key alone: it holds the status and board filters with
// each id, so counting and skipping to a deep page read neither rows nor bodies. Its order
// is not the id's, so a page sorts the key's ids: a few bytes a post.
constexpr const char* kIdsByKey =
    "SELECT p.id FROM nb_posts p FORCE INDEX (idx_board_status) WHERE 1 = 1";
// Walked in the key's own order: without it a small table is read row by row instead.
constexpr const char* kKeyOrder = " ORDER BY p.board_id, p.status, p.created_at";

// The text, type and featured filters need each post's row: they look through the newest posts
// that pass the key's filters, this many at most.
constexpr int64_t kDefaultRowFilterWindow = 20000;
std::atomic<int64_t> row_filter_window{kDefaultRowFilterWindow};
// Posts whose author's name holds the text: that many authors at most.
constexpr int64_t kAuthorMatches = 200;

// A piece of WHERE text whose parts each start with " AND ", to be put after "WHERE 1 = 1". The
// args stand in the order of the placeholders, so text and args must be changed and joined in
// step.
struct Condition {
  std::string sql;
  Args args;
};

// Only columns that idx_board_status holds may be tested here, because listByKey counts and skips
// by that key alone. A status of "0" is a real filter; only the empty text means none.
Condition keyCondition(const AdminPostFilters& f) {
  Condition c;
  if (f.board_id > 0) {
    c.sql += " AND p.board_id = ?";
    c.args.push_back(f.board_id);
  }
  if (!f.status.empty()) {
    c.sql += " AND p.status = ?";
    c.args.push_back(f.status == "1" ? 1 : 0);
  }
  return c;
}

// Decides between listByKey and listByRows; a new filter on a column outside the key has to be
// added here and in rowCondition.
bool needsRows(const AdminPostFilters& f) {
  return !f.q.empty() || !f.post_type.empty() || !f.featured.empty();
}

// The ids are integers written as digits, so they can stand in the SQL text without placeholders.
// An empty list would give "IN ()", which is a syntax error, so callers check for that first.
std::string idList(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

std::vector<int64_t> idsOf(const Result<Rows>& rows, const char* what) {
  std::vector<int64_t> ids;
  // A failed read is logged and then looks like no matches, so the page still renders; `what`
  // tells the reads apart in the log.
  if (!rows) {
    logf("[admin] list posts, {}: {}", what, rows.error().message());
    return ids;
  }
  for (const Row& row : *rows) ids.push_back(AsInt64(Col(row, "id")));
  return ids;
}

// Members whose user name holds the text, by a walk of the name key alone.
std::vector<int64_t> authorsNamed(Database& db, const std::string& like) {
  // When more names than the limit match, posts of the remaining authors are found only by their
  // title or id.
  return idsOf(db.GetAllPrepared("SELECT id FROM nb_users FORCE INDEX (uk_username) "
                                 "WHERE username LIKE ? LIMIT " + std::to_string(kAuthorMatches),
                                 {like}),
               "authors");
}

Condition rowCondition(Database& db, const AdminPostFilters& f) {
  Condition c;
  if (!f.q.empty()) {
    const std::string like = "%" + f.q + "%";
    // The parentheses keep the OR parts together: AND binds tighter, and without them a match by
    // id or author would slip past the other filters. The id is compared as text because MySQL
    // would turn "42abc" into the number 42.
    c.sql += " AND (p.title LIKE ? OR CAST(p.id AS CHAR) = ?";
    c.args.insert(c.args.end(), {like, f.q});
    const std::vector<int64_t> authors = authorsNamed(db, like);
    // Added only when there are authors to name, and without args, since the ids are in the text.
    if (!authors.empty()) c.sql += " OR p.user_id IN (" + idList(authors) + ")";
    c.sql += ")";
  }
  if (!f.post_type.empty()) {
    c.sql += " AND p.post_type = ?";
    c.args.push_back(f.post_type);
  }
  if (!f.featured.empty()) {
    // A post whose is_featured is NULL counts as not featured.
    c.sql += " AND IFNULL(p.is_featured, 0) = ?";
    c.args.push_back(f.featured == "1" ? 1 : 0);
  }
  return c;
}

struct ListedIds {
  std::vector<int64_t> ids;  // the page's, newest first
  int64_t page = 1;
  int64_t total = 0;         // exact unless more
  bool more = false;         // more than adminCountBound() posts: total is unknown
  bool has_next = false;
  int64_t window = 0;        // the row filters looked through only this many newest posts
};

ListedIds listByKey(Database& db, const Condition& key, int64_t page, int64_t page_size) {
  ListedIds listed;
  const std::string ids_sql = kIdsByKey + key.sql + kKeyOrder;
  const int64_t counted = adminBoundedCount(db, ids_sql, key.args);
  // The count stops at one past the bound, so a larger result means that the total is unknown.
  listed.more = counted > adminCountBound();
  // A failed count of -1 becomes 0, which also brings the page back to 1 below.
  listed.total = std::max<int64_t>(counted, 0);
  if (!listed.more) {
    // With an exact total, a page past the end becomes the last one: 101 posts at 50 make 3 pages,
    // so page 9 shows page 3. Past the bound no last page is known and the requested number
    // stands.
    page = std::min(page, std::max<int64_t>((listed.total + page_size - 1) / page_size, 1));
  }
  listed.page = page;
  Args args = key.args;
  // One id more than the page holds shows whether a next page exists; it is dropped again below.
  args.push_back(page_size + 1);
  // The page must be at least 1, or the offset turns negative; pageAdminPosts raises it before the
  // call.
  args.push_back((page - 1) * page_size);
  listed.ids = idsOf(
      db.GetAllPrepared(adminIdsNewestFirst(ids_sql) + " LIMIT ? OFFSET ?", args), "ids");
  listed.has_next = static_cast<int64_t>(listed.ids.size()) > page_size;
  if (listed.has_next) listed.ids.pop_back();
  return listed;
}

// Every match among the newest posts the key lists, and the post whose id is the text
// wherever it is.
ListedIds listByRows(Database& db, const AdminPostFilters& f, const Condition& key,
                     int64_t page, int64_t page_size) {
  ListedIds listed;
  // Read once, so that the search and the count below use the same window even if the value
  // changes meanwhile.
  const int64_t window = row_filter_window.load();
  const Condition rows = rowCondition(db, f);
  // The args follow the nesting of the statement: the key's filters innermost, then the window's
  // LIMIT, then the row filters outside. The window is cut before the row filters run, so it
  // limits the posts looked at, not the matches.
  Args args = key.args;
  args.push_back(window);
  args.insert(args.end(), rows.args.begin(), rows.args.end());
  std::vector<int64_t> matches = idsOf(
      db.GetAllPrepared("SELECT p.id FROM (" +
                            adminIdsNewestFirst(kIdsByKey + key.sql + kKeyOrder) +
                            " LIMIT ?) w STRAIGHT_JOIN nb_posts p ON p.id = w.id WHERE 1 = 1" +
                            rows.sql,
                        args),
      "matches");
  // The statement promises no order for the joined rows, and both the insertion and the page slice
  // below need newest first.
  std::sort(matches.begin(), matches.end(), std::greater<>());
  Args count_args = key.args;
  // Asks for one post beyond the window to learn whether any were left out. listed.window stays 0
  // when the window covered them all or the count failed.
  count_args.push_back(window + 1);
  Result<Value> seen = db.GetOnePrepared(
      std::string("SELECT COUNT(*) FROM (") + kIdsByKey + key.sql + kKeyOrder + " LIMIT ?) seen",
      count_args);
  if (seen && AsInt64(*seen) > window) listed.window = window;
  // Needed only when posts were left out and the id is not among the matches already. The same key
  // and row filters apply, so a post from another board than the chosen one is not brought in.
  if (auto id = parseID(f.q); id && listed.window > 0 &&
      std::find(matches.begin(), matches.end(), *id) == matches.end()) {
    Args one = key.args;
    one.push_back(*id);
    one.insert(one.end(), rows.args.begin(), rows.args.end());
    for (int64_t found : idsOf(db.GetAllPrepared("SELECT p.id FROM nb_posts p WHERE 1 = 1" +
                                                     key.sql + " AND p.id = ?" + rows.sql,
                                                 one),
                               "id")) {
      // Placed where it keeps the descending order, so the slice below needs no second sort.
      matches.insert(std::upper_bound(matches.begin(), matches.end(), found, std::greater<>()),
                     found);
    }
  }
  listed.total = static_cast<int64_t>(matches.size());
  const int64_t pages = std::max<int64_t>((listed.total + page_size - 1) / page_size, 1);
  listed.page = std::min(page, pages);
  // Both ends are held within the matches. With 120 matches at 50, page 3 runs from 100 to 120 and
  // has no next page; with none, both ends are 0.
  const auto from = std::min<size_t>(matches.size(), (listed.page - 1) * page_size);
  const auto to = std::min<size_t>(matches.size(), from + page_size);
  listed.ids.assign(matches.begin() + from, matches.begin() + to);
  listed.has_next = to < matches.size();
  return listed;
}

Rows readRows(Database& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  // IN does not keep the order of its list, so the order is stated again.
  auto rows = db.GetAllPrepared(std::string(kListColumns) + kJoins + "WHERE p.id IN (" +
                                idList(ids) + ") ORDER BY p.id DESC");
  if (!rows) logf("[admin] list posts: {}", rows.error().message());
  return rows ? std::move(*rows) : Rows();
}

Rows readBoards(Database& db) {
  auto rows = db.GetAllPrepared("SELECT id, name FROM nb_boards ORDER BY sort_order, id");
  return rows ? std::move(*rows) : Rows();
}

// Text that is no id gives 0, which pageAdminPosts raises to 1.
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
  // An end time below 1 means the boost does not run out. The end second itself is already over:
  // an end of 1000 at time 1000 gives 0.
  if (until >= 1 && now >= until) return 0;
  // A stored 7.5 counts as 5, and -7.5 as -5.
  return std::clamp(AsFloat(Col(row, "admin_boost")), -kBoostLimit, kBoostLimit);
}

}  // namespace

void setAdminPostRowFilterWindowForTesting(int64_t posts) {
  row_filter_window = posts > 0 ? posts : kDefaultRowFilterWindow;
}

// Values that are not recognised are dropped rather than refused, so a bad link shows a less
// filtered list instead of an error.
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
  // The label and title exist only while the boost is on, so a template has to look at boost_on
  // first.
  if (on) {
    std::string label = fmt::format("{:.1f}", boost);
    // A negative number brings its own sign: 2.5 becomes "+2.5" and -1 becomes "-1.0".
    if (label.front() != '-') label.insert(0, "+");
    row["boost_label"] = label;
    const std::string note = trim(AsString(Col(row, "boost_note")));
    row["boost_title"] = note.empty() ? std::string("运营加权") : "运营加权：" + note;
  }
  const std::string id = std::to_string(AsInt64(Col(row, "id")));
  // The id is plain digits, so it goes into the link without encoding.
  row["feed_pool_url"] = "/admin/feed-pool?tab=pool&post_id=" + id + "&q=" + id;
}

void pageAdminPosts(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "posts";
  data["PageTitle"] = TLang(ResolveLanguage(req), "search.posts");
  const AdminPostFilters filters = readAdminPostFilters(req);
  const int64_t page_size = parseAdminPageSize(trim(req.queryValue("page_size")), kDefaultPageSize);

  Rows posts;
  Rows boards;
  ListedIds listed;
  // Without a database the lists stay empty, and the page still renders as page 1 of 1.
  if (auto db = DB()) {
    const Condition key = keyCondition(filters);
    const int64_t page = std::max<int64_t>(parsePage(trim(req.queryValue("page"))), 1);
    listed = needsRows(filters) ? listByRows(*db, filters, key, page, page_size)
                                : listByKey(*db, key, page, page_size);
    posts = readRows(*db, listed.ids);
    boards = readBoards(*db);
  }
  // One reading of the clock for the whole page, so that all rows judge their boost's end at the
  // same moment.
  const int64_t at = now();
  for (Row& row : posts) decorateAdminPostRow(row, at);

  data["Posts"] = Value(std::move(posts));
  data["Boards"] = Value(std::move(boards));
  data["Q"] = filters.q;
  // These keys are set only for filters that apply, so the template must cope with their absence;
  // Q is set even when empty.
  if (filters.board_id > 0) data["BoardFilter"] = std::to_string(filters.board_id);
  if (!filters.status.empty()) data["StatusFilter"] = filters.status;
  if (!filters.post_type.empty()) data["TypeFilter"] = filters.post_type;
  if (!filters.featured.empty()) data["FeaturedFilter"] = filters.featured;

  const auto applied = appliedFilters(filters);
  // The links are rebuilt from the accepted filters, not from the request's query, so unknown or
  // rejected values do not carry over to the next page. `applied` is held by reference and must
  // outlive the builder.
  const AdminPagerURLFn url = [&applied, page_size](int64_t n) {
    http::Values values;
    for (const auto& [name, value] : applied) values[name] = {value};
    values["page"] = {std::to_string(n)};
    values["page_size"] = {std::to_string(page_size)};
    return "/admin/posts?" + http::encodeValues(values);
  };
  if (listed.more) {
    injectAdminPagerOpenEnded(data, listed.page, page_size, listed.has_next, url);
  } else {
    injectAdminPager(data, listed.page, page_size, listed.total, url);
  }
  // 0 when no search was cut short; otherwise the number of newest posts that were looked through.
  data["SearchWindow"] = listed.window;
  data["PagerFormAction"] = "/admin/posts";
  // The same filters as in the links, as fields for the pager's form, so that submitting it keeps
  // them.
  Value hiddens = Value::array();
  for (const auto& [name, value] : applied) hiddens.push_back(Value{{"name", name}, {"value", value}});
  data["PagerHiddens"] = std::move(hiddens);
  render(app, req, res, "template/default/admin/posts.html", std::move(data));
}

}  // namespace nb
