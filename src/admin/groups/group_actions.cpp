// The group actions of the console. Each runs its writes in one transaction: the default flag
// moves together with the save that sets it, a new group comes with its permission rows, and a
// deleted group's members are moved before the group goes.
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "admin/groups/groups.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/admin_identity.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/moderation/mod_log.h"
#include "core/schema/schema.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr size_t kMaxGroupName = 64;
constexpr size_t kMaxGroupDesc = 255;  // the column's size

void refuse(http::Response& res, const http::Request& req, int code, std::string_view key) {
  jsonErr(res, code, TLang(ResolveLanguage(req), key));
}

// A refusal decided inside a transaction: the transaction rolls back and this is answered.
struct Refusal {
  int code = 0;
  std::string key;
  explicit operator bool() const { return code != 0; }
};

Error refused(Refusal& out, int code, std::string key) {
  out = {code, std::move(key)};
  return Error(out.key);
}

// A whole decimal number that fits the INT column; anything else counts as 0.
int64_t formInt(const http::Request& req, std::string_view name) {
  const std::string text = trim(req.FormValue(std::string(name)));
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return value;
}

struct GroupForm {
  int64_t gid = 0;  // 0: a new group
  std::string name, desc;
  int64_t sort_order = 0;
  int status = 1;      // only "0" disables
  int is_default = 0;  // only "1" makes it the default
};

// The form, or nothing after answering the refusal.
std::optional<GroupForm> readGroupForm(const http::Request& req, http::Response& res) {
  if (!checkTextFields(req, res, {"group_name", "group_desc"})) return std::nullopt;
  std::optional<int64_t> gid = formOptionalID(req, "gid");
  if (!gid) {
    answerBadID(req, res);
    return std::nullopt;
  }
  GroupForm form;
  form.gid = *gid;
  form.name = trimSpace(req.FormValue("group_name"));
  form.desc = trimSpace(req.FormValue("group_desc"));
  if (form.name.empty()) {
    refuse(res, req, 400, "api.t064");
    return std::nullopt;
  }
  if (utf8Length(form.name) > kMaxGroupName) {
    refuse(res, req, 400, "api.t065");
    return std::nullopt;
  }
  if (utf8Length(form.desc) > kMaxGroupDesc) {
    refuse(res, req, 400, "admin_groups.desc_too_long");
    return std::nullopt;
  }
  form.sort_order = formInt(req, "sort_order");
  form.status = req.FormValue("status") == "0" ? 0 : 1;
  form.is_default = req.FormValue("is_default") == "1" ? 1 : 0;
  return form;
}

void updateGroup(App& app, http::Request& req, http::Response& res, const Session& admin,
                 Database& db, const GroupForm& form) {
  // The community administrator's group must stay active: a disabled group grants nothing and
  // its members can no longer be saved into it.
  if (form.gid == adminGroupID(app) && form.status == 0) {
    return refuse(res, req, 400, "admin_groups.admin_group_active");
  }
  Refusal refusal;
  Error err = db.WithTx([&](Tx& tx) -> Error {
    // Clearing the flag first locks the rows in key order, the order every save takes, so
    // two saves that each set a default wait for one another instead of deadlocking.
    if (form.is_default == 1) {
      auto cleared = tx.UpdatePrepared(
          "UPDATE nb_groups SET is_default = 0 WHERE gid <> ? AND is_default = 1", {form.gid});
      if (!cleared) return cleared.error();
    }
    auto found =
        tx.GetOnePrepared("SELECT gid FROM nb_groups WHERE gid = ? FOR UPDATE", {form.gid});
    if (!found) return found.error();
    if (found->is_null()) return refused(refusal, 400, "api.s417");
    auto updated = tx.UpdatePrepared(
        "UPDATE nb_groups SET group_name = ?, group_desc = ?, is_default = ?, status = ?, "
        "sort_order = ?, updated_at = ? WHERE gid = ?",
        {form.name, form.desc, form.is_default, form.status, form.sort_order, now(), form.gid});
    if (!updated) return updated.error();
    return modLogTx(tx, admin.UserID, "group_save", "group", form.gid, form.name);
  });
  if (refusal) return refuse(res, req, refusal.code, refusal.key);
  if (err) {
    logf("[admin] group {} not saved: {}", form.gid, err.message());
    return refuse(res, req, 500, "api.t066");
  }
  jsonOK(res, nullptr, TLang(ResolveLanguage(req), "api.t076"));
}

void createGroup(App& /*app*/, http::Request& req, http::Response& res, const Session& admin,
                 Database& db, const GroupForm& form) {
  int64_t gid = 0;
  Error err = db.WithTx([&](Tx& tx) -> Error {
    if (form.is_default == 1) {
      auto cleared = tx.UpdatePrepared("UPDATE nb_groups SET is_default = 0 WHERE is_default = 1");
      if (!cleared) return cleared.error();
    }
    const int64_t t = now();
    auto inserted = tx.InsertPrepared(
        "INSERT INTO nb_groups (group_name, group_desc, is_system, is_default, status, "
        "sort_order, created_at, updated_at) VALUES (?, ?, 0, ?, ?, ?, ?, ?)",
        {form.name, form.desc, form.is_default, form.status, form.sort_order, t, t});
    if (!inserted) return inserted.error();
    gid = *inserted;
    // A new group may edit its members' profiles and nothing else until it is given more.
    for (const std::string& key : PermKeys()) {
      auto row = tx.InsertPrepared(
          "INSERT INTO nb_group_permissions (gid, perm_key, perm_value) VALUES (?, ?, ?)",
          {gid, key, key == "profile.edit" ? 1 : 0});
      if (!row) return row.error();
    }
    return modLogTx(tx, admin.UserID, "group_create", "group", gid, form.name);
  });
  if (err || gid <= 0) {
    logf("[admin] group not created: {}", err.message());
    return refuse(res, req, 500, "api.t067");
  }
  jsonOK(res, Value{{"gid", gid}}, TLang(ResolveLanguage(req), "api.s421"));
}

}  // namespace

void apiAdminGroup(App& app, http::Request& req, http::Response& res, const Session& admin) {
  std::optional<GroupForm> form = readGroupForm(req, res);
  if (!form) return;
  std::shared_ptr<Database> db = DB();
  if (!db) return refuse(res, req, 500, "api.server_error");
  if (form->gid > 0) return updateGroup(app, req, res, admin, *db, *form);
  createGroup(app, req, res, admin, *db, *form);
}

void apiAdminGroupDelete(App& app, http::Request& req, http::Response& res, const Session& admin) {
  std::optional<int64_t> gid = formID(req, "gid");
  if (!gid) return answerBadID(req, res);
  std::shared_ptr<Database> db = DB();
  if (!db) return refuse(res, req, 500, "api.server_error");
  const int64_t target = defaultRegisterGID(app);
  std::string name;
  Refusal refusal;
  Error err = db->WithTx([&](Tx& tx) -> Error {
    auto group = tx.GetRowPrepared(
        "SELECT group_name, is_system, is_default FROM nb_groups WHERE gid = ? LIMIT 1 FOR UPDATE",
        {*gid});
    if (!group) return group.error();
    if (!group->has_value()) return refused(refusal, 400, "api.s417");
    if (AsInt64(Col(**group, "is_system")) == 1) return refused(refusal, 400, "api.t068");
    if (AsInt64(Col(**group, "is_default")) == 1) return refused(refusal, 400, "api.t069");
    if (*gid == adminGroupID(app)) return refused(refusal, 400, "admin_groups.admin_group_kept");
    name = AsString(Col(**group, "group_name"));
    // The members need a group that exists to move to.
    auto kept =
        tx.GetOnePrepared("SELECT gid FROM nb_groups WHERE gid = ? LOCK IN SHARE MODE", {target});
    if (!kept) return kept.error();
    if (kept->is_null() || target == *gid) return refused(refusal, 409, "admin_groups.no_target");
    if (Error moved = tx.ExecSQL("UPDATE nb_users SET gid = ? WHERE gid = ?", {target, *gid})) {
      return moved;
    }
    if (Error perms = tx.ExecSQL("DELETE FROM nb_group_permissions WHERE gid = ?", {*gid})) {
      return perms;
    }
    if (Error gone = tx.ExecSQL("DELETE FROM nb_groups WHERE gid = ?", {*gid})) return gone;
    return modLogTx(tx, admin.UserID, "group_delete", "group", *gid, name);
  });
  if (refusal) return refuse(res, req, refusal.code, refusal.key);
  if (err) {
    logf("[admin] group {} not deleted: {}", *gid, err.message());
    return refuse(res, req, 500, "admin_groups.delete_failed");
  }
  jsonOK(res, nullptr, TLang(ResolveLanguage(req), "api.t077"));
}

void apiAdminGroupPerms(App&, http::Request& req, http::Response& res, const Session& admin) {
  std::optional<int64_t> gid = formID(req, "gid");
  if (!gid) return answerBadID(req, res);
  std::shared_ptr<Database> db = DB();
  if (!db) return refuse(res, req, 500, "api.server_error");
  Refusal refusal;
  Error err = db->WithTx([&](Tx& tx) -> Error {
    auto found = tx.GetOnePrepared("SELECT gid FROM nb_groups WHERE gid = ? FOR UPDATE", {*gid});
    if (!found) return found.error();
    if (found->is_null()) return refused(refusal, 400, "api.s417");
    // An unticked box sends nothing (or "0"): only "1" grants. Keys outside the catalogue
    // are left as they are.
    for (const std::string& key : PermKeys()) {
      const int value = req.FormValue("perm_" + key) == "1" ? 1 : 0;
      Error step = tx.ExecSQL(
          "INSERT INTO nb_group_permissions (gid, perm_key, perm_value) VALUES (?, ?, ?) "
          "ON DUPLICATE KEY UPDATE perm_value = ?",
          {*gid, key, value, value});
      if (step) return step;
    }
    return modLogTx(tx, admin.UserID, "group_perms", "group", *gid, "");
  });
  if (refusal) return refuse(res, req, refusal.code, refusal.key);
  if (err) {
    logf("[admin] permissions of group {} not saved: {}", *gid, err.message());
    return refuse(res, req, 500, "admin_groups.perms_failed");
  }
  jsonOK(res, nullptr, TLang(ResolveLanguage(req), "api.s425"));
}

}  // namespace nb
