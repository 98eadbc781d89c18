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

struct MemberFilter {
  std::string where = "1=1";
  Args args;
  std::string q, gid, status;  // as applied; empty when not applied
};

MemberFilter readFilter(const http::Request& req) {
  MemberFilter f;
  const std::string q = trimSpace(req.queryValue("q"));
  if (!q.empty() && isValidUtf8(q)) {
    f.q = q;
    f.where += " AND (u.username LIKE ? OR u.email LIKE ? OR u.display_name LIKE ?)";
    const std::string pattern = "%" + q + "%";
    for (int i = 0; i < 3; ++i) f.args.push_back(pattern);
  }
  if (std::optional<int64_t> gid = parseID(trim(req.queryValue("gid")))) {
    f.gid = std::to_string(*gid);
    f.where += " AND u.gid = ?";
    f.args.push_back(*gid);
  }
  const std::string status = trim(req.queryValue("status"));
  if (status == "0" || status == "1" || status == "2") {
    f.status = status;
    f.where += " AND u.status = ?";
    f.args.push_back(std::stoll(status));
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

int64_t countMembers(Database& db, const MemberFilter& f) {
  Result<Value> n = db.GetOnePrepared("SELECT COUNT(*) FROM nb_users u WHERE " + f.where, f.args);
  return n ? AsInt64(*n) : 0;
}

Rows memberRows(Database& db, const MemberFilter& f, int64_t page) {
  Args args = f.args;
  args.push_back(kMembersPerPage);
  args.push_back((page - 1) * kMembersPerPage);
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT u.id, u.username, u.email, u.display_name, u.profile_slug, u.gid, u.karma, "
      "u.status, u.created_at, u.reg_ip, u.last_login_ip, u.last_login_at, "
      "COALESCE(g.group_name, '') AS group_name "
      "FROM nb_users u LEFT JOIN nb_groups g ON g.gid = u.gid WHERE " +
          f.where + " ORDER BY u.id DESC LIMIT ? OFFSET ?",
      args);
  return rows ? std::move(*rows) : Rows();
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
  int64_t page = requestedPage(req);
  int64_t total = 0;
  Rows users, groups;
  if (std::shared_ptr<Database> db = DB()) {
    total = countMembers(*db, filter);
    const int64_t pages = std::max<int64_t>(1, (total + kMembersPerPage - 1) / kMembersPerPage);
    page = std::min(page, pages);
    users = memberRows(*db, filter, page);
    groups = activeGroups(*db);
  }
  decorateAdminUsers(users, ResolveLanguage(req));
  data["Users"] = std::move(users);
  data["GroupsJSON"] = tmpl::trustedJS(mustJSON(groupsForScript(groups)));
  data["Groups"] = std::move(groups);
  data["Q"] = filter.q;
  data["GidFilter"] = filter.gid;
  data["StatusFilter"] = filter.status;
  data["DefaultGID"] = defaultRegisterGID(app);
  injectAdminPager(data, page, kMembersPerPage, total, [&req](int64_t n) {
    http::Values values = req.query();
    values.erase("page_size");
    values["page"] = {std::to_string(n)};
    return "/admin/users?" + http::encodeValues(values);
  });
  render(app, req, res, "template/default/admin/users.html", std::move(data));
}

}  // namespace nb::console
