// The groups page: every group with its settings and its row of the permission matrix.
#include <map>
#include <string>

#include "admin/groups/groups.h"
#include "core/db/database.h"
#include "core/guards/admin_identity.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/render/script_values.h"
#include "core/schema/schema.h"
#include "platform/tmpl/template.h"

namespace nb {
namespace {

// Without a database or when the query fails the list is empty, so the page still renders, just
// with no groups. Groups with the same sort_order are ordered by gid, which keeps their order
// stable between page loads.
Rows readGroups() {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  auto rows = db->GetAllPrepared(
      "SELECT gid, group_name, group_desc, is_system, is_default, status, sort_order, "
      "created_at, updated_at FROM nb_groups ORDER BY sort_order, gid");
  return rows ? std::move(*rows) : Rows();
}

// gid -> {key: value}; keys outside the catalogue are kept, a later row wins.
std::map<int64_t, Value> readPermissions() {
  std::map<int64_t, Value> out;
  std::shared_ptr<Database> db = DB();
  if (!db) return out;
  auto rows = db->GetAllPrepared("SELECT gid, perm_key, perm_value FROM nb_group_permissions");
  if (!rows) return out;
  for (const Row& row : *rows) {
    Value& perms = out[AsInt64(Col(row, "gid"))];
    // The lookup above creates a null entry the first time a gid appears; it becomes an object
    // here so that the later rows of that gid add their keys to it.
    if (perms.is_null()) perms = Value::object();
    perms[AsString(Col(row, "perm_key"))] = AsInt64(Col(row, "perm_value"));
  }
  return out;
}

Value bootEntry(const Row& row, const Value& perms) {
  return {{"gid", AsInt64(Col(row, "gid"))},
          {"group_name", AsString(Col(row, "group_name"))},
          {"group_desc", AsString(Col(row, "group_desc"))},
          {"sort_order", AsInt64(Col(row, "sort_order"))},
          {"status", AsInt64(Col(row, "status"))},
          {"is_default", AsInt64(Col(row, "is_default"))},
          {"is_system", AsInt64(Col(row, "is_system"))},
          {"perms", perms}};
}

}  // namespace

void pageAdminGroups(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "groups";
  data["PageTitle"] = TLang(ResolveLanguage(req), "page.admin_groups");
  // One query fetches the permissions of all groups and the loop below joins them by gid, so the
  // number of queries does not grow with the number of groups.
  std::map<int64_t, Value> perms = readPermissions();
  Value groups = Value::array();
  Value boot = Value::object();
  for (const Row& row : readGroups()) {
    const int64_t gid = AsInt64(Col(row, "gid"));
    auto found = perms.find(gid);
    // A group with no permission rows gets an empty object, so "Perms" and "perms" are objects for
    // every group.
    const Value group_perms = found == perms.end() ? Value::object() : found->second;
    groups.push_back(Value{{"Row", row}, {"Perms", group_perms}});
    // Keyed by the gid as text, for example "7" for group 7; the display order is carried by the
    // "Groups" array.
    boot[std::to_string(gid)] = bootEntry(row, group_perms);
  }
  Value labels = Value::object();
  for (const auto& [key, label] : PermLabels()) labels[key] = label;
  data["Groups"] = std::move(groups);
  data["PermKeys"] = PermKeys();
  // Copied, not moved, because the labels are serialized again below.
  data["PermLabels"] = labels;
  data["AdminGID"] = adminGroupID(app);
  data["GroupsBootJSON"] = tmpl::trustedJS(mustJSON(boot));
  data["PermKeysJSON"] = tmpl::trustedJS(mustJSON(PermKeys()));
  data["PermLabelsJSON"] = tmpl::trustedJS(mustJSON(labels));
  // `data` is moved away here, so every key has to be set before this call.
  render(app, req, res, "template/default/admin/groups.html", std::move(data));
}

}  // namespace nb
