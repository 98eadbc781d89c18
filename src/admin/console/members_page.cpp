// The members page: newest first, 20 to a page, filtered by text, group and status, with
// masked contact data.
#include <algorithm>
#include <charconv>
#include <string>


#include "admin/console/console_detail.h"
#include "admin/console/members.h"
#include "admin/console/pager.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/render/page_clock.h"
#include "core/render/render.h"
#include "core/render/script_values.h"
#include "core/web/input.h"
#include "core/web/privacy.h"
#include "core/web/text.h"
#include "ipgeo/geo.h"
#include "platform/tmpl/template.h"

namespace nb::console {
namespace {

constexpr int64_t kMembersPerPage = 20;

// The text is looked for in the user name, e-mail and display name keys, each walked alone, so
// a search reads no member rows but those of the page.
constexpr const char* kTextMatches =
    "SELECT id FROM nb_users FORCE INDEX (uk_username) WHERE username LIKE ? "
    "UNION SELECT id FROM nb_users FORCE INDEX (idx_email) WHERE email LIKE ? "
    "UNION SELECT id FROM nb_users FORCE INDEX (uk_display_name) WHERE display_name LIKE ?";

struct MemberFilter {
  // The listed members' ids newest first, as `id`; LIMIT and OFFSET are added.
  std::string ids_sql;
  Args args;
  std::string q, gid, status;  // as applied; empty when not applied
};

MemberFilter readFilter(const http::Request& req) {
  MemberFilter f;
  const std::string q = trimSpace(req.queryValue("q"));
  if (!q.empty() && isValidUtf8(q)) {
    f.q = q;
    const std::string pattern = "%" + q + "%";
    for (int i = 0; i < 3; ++i) f.args.push_back(pattern);
  }
  if (std::optional<int64_t> gid = parseID(trim(req.queryValue("gid")))) {
    f.gid = std::to_string(*gid);
  }
  const std::string status = trim(req.queryValue("status"));
  if (status == "0" || status == "1" || status == "2") f.status = status;

  std::string where = " WHERE 1 = 1";
  if (!f.gid.empty()) {
    where += " AND u.gid = ?";
    f.args.push_back(std::stoll(f.gid));
  }
  if (!f.status.empty()) {
    where += " AND u.status = ?";
    f.args.push_back(std::stoll(f.status));
  }
  if (!f.q.empty()) {
    // The matches alone need no member row; the group and status filters read the matches' rows.
    f.ids_sql = adminIdsNewestFirst(
        f.gid.empty() && f.status.empty()
            ? std::string("SELECT m.id FROM (") + kTextMatches + ") m"
            : std::string("SELECT u.id FROM (") + kTextMatches +
                  ") m STRAIGHT_JOIN nb_users u ON u.id = m.id" + where);
  } else {
    // Along the primary key, or the group's or status's key, which hold the id in its order.
    f.ids_sql = "SELECT u.id FROM nb_users u" + where + " ORDER BY u.id DESC";
  }
  return f;
}

int64_t requestedPage(const http::Request& req) {
  const std::string text = trim(req.queryValue("page"));
  int64_t page = 1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  if (ec != std::errc() || end != text.data() + text.size() || page < 1) return 1;
  return page;
}

struct ListedMembers {
  Rows rows;
  int64_t page = 1;
  int64_t total = 0;  // exact unless more
  bool more = false;  // more than adminCountBound() members
  bool has_next = false;
};

// Up to `limit` listed ids newest first, after skipping `offset`.
std::vector<int64_t> listedIds(Database& db, const MemberFilter& f, int64_t limit, int64_t offset) {
  Args args = f.args;
  args.push_back(limit);
  args.push_back(offset);
  Result<Rows> rows = db.GetAllPrepared(f.ids_sql + " LIMIT ? OFFSET ?", args);
  std::vector<int64_t> ids;
  if (!rows) return ids;
  for (const Row& row : *rows) ids.push_back(AsInt64(Col(row, "id")));
  return ids;
}

Rows memberRows(Database& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  std::string list;
  for (int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT u.id, u.username, u.email, u.display_name, u.profile_slug, u.gid, u.karma, "
      "u.status, u.created_at, u.reg_ip, u.last_login_ip, u.last_login_at, "
      "COALESCE(g.group_name, '') AS group_name "
      "FROM nb_users u LEFT JOIN nb_groups g ON g.gid = u.gid WHERE u.id IN (" + list + ") "
      "ORDER BY u.id DESC");
  return rows ? std::move(*rows) : Rows();
}

// The first bound + 1 ids in one statement give the count and the first pages; a deeper page
// reads its own.
ListedMembers listMembers(Database& db, const MemberFilter& f, int64_t page) {
  ListedMembers listed;
  const int64_t bound = adminCountBound();
  const std::vector<int64_t> first = listedIds(db, f, bound + 1, 0);
  listed.more = static_cast<int64_t>(first.size()) > bound;
  listed.total = static_cast<int64_t>(first.size());
  if (!listed.more) {
    const int64_t pages = (listed.total + kMembersPerPage - 1) / kMembersPerPage;
    page = std::min(page, std::max<int64_t>(1, pages));
  }
  listed.page = page;
  const int64_t offset = (page - 1) * kMembersPerPage;
  std::vector<int64_t> ids;
  if (offset + kMembersPerPage < static_cast<int64_t>(first.size())) {
    ids.assign(first.begin() + offset, first.begin() + offset + kMembersPerPage + 1);
  } else if (offset < static_cast<int64_t>(first.size()) && !listed.more) {
    ids.assign(first.begin() + offset, first.end());
  } else if (listed.more) {
    ids = listedIds(db, f, kMembersPerPage + 1, offset);
  }
  listed.has_next = static_cast<int64_t>(ids.size()) > kMembersPerPage;
  if (listed.has_next) ids.pop_back();
  listed.rows = memberRows(db, ids);
  return listed;
}

Rows activeGroups(Database& db) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT gid, group_name FROM nb_groups WHERE status = 1 ORDER BY sort_order, gid");
  return rows ? std::move(*rows) : Rows();
}

Value groupsForScript(const Rows& groups) {
  Value list = Value::array();
  for (const Row& g : groups) {
    list.push_back({{"gid", AsInt64(Col(g, "gid"))}, {"name", AsString(Col(g, "group_name"))}});
  }
  return list;
}

}  // namespace

void decorateAdminUsers(Rows& rows, const std::string& lang) {
  for (Row& row : rows) {
    row["email_mask"] = MaskEmail(AsString(Col(row, "email")));
    const std::string ip = trimSpace(AsString(Col(row, "last_login_ip")));
    row["last_login_ip_mask"] = ip.empty() ? "" : MaskIP(ip);
    row["last_login_ip_geo"] = ip.empty() ? "" : FormatGeoLabelLang(lang, LookupIPGeo(ip));
    row["last_login_str"] = formatUnixMinute(AsInt64(Col(row, "last_login_at")));
    row["created_str"] = formatUnixMinute(AsInt64(Col(row, "created_at")));
  }
}

void pageAdminUsers(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "users";
  data["PageTitle"] = tr(req, "search.users");
  const MemberFilter filter = readFilter(req);
  ListedMembers listed;
  Rows groups;
  if (std::shared_ptr<Database> db = DB()) {
    listed = listMembers(*db, filter, requestedPage(req));
    groups = activeGroups(*db);
  }
  Rows users = std::move(listed.rows);
  decorateAdminUsers(users, ResolveLanguage(req));
  data["Users"] = std::move(users);
  data["GroupsJSON"] = tmpl::trustedJS(mustJSON(groupsForScript(groups)));
  data["Groups"] = std::move(groups);
  data["Q"] = filter.q;
  data["GidFilter"] = filter.gid;
  data["StatusFilter"] = filter.status;
  data["DefaultGID"] = defaultRegisterGID(app);
  const AdminPagerURLFn url = [&req](int64_t n) {
    http::Values values = req.query();
    values.erase("page_size");
    values["page"] = {std::to_string(n)};
    return "/admin/users?" + http::encodeValues(values);
  };
  if (listed.more) {
    injectAdminPagerOpenEnded(data, listed.page, kMembersPerPage, listed.has_next, url);
  } else {
    injectAdminPager(data, listed.page, kMembersPerPage, listed.total, url);
  }
  render(app, req, res, "template/default/admin/users.html", std::move(data));
}

}  // namespace nb::console
