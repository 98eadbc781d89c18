// Group permissions and the group of new members.
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/schema/schema.h"

namespace nb {
namespace {

constexpr int64_t kFallbackRegisterGID = 2;

std::string permLabel(const std::string& perm_key) {
  const auto& labels = PermLabels();
  auto it = labels.find(perm_key);
  return it == labels.end() ? perm_key : it->second;
}

// The pack text with its "%s" filled in; a text without one is used as it is.
std::string fillPlaceholder(std::string text, const std::string& value) {
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

bool HasUserPerm(App&, int64_t user_id, const std::string& perm_key) {
  std::shared_ptr<Database> db = DB();
  if (user_id <= 0 || perm_key.empty() || !db) return false;
  auto value = db->GetOnePrepared(
      "SELECT gp.perm_value FROM nb_users u "
      "JOIN nb_groups g ON g.gid = u.gid AND g.status = 1 "
      "JOIN nb_group_permissions gp ON gp.gid = u.gid AND gp.perm_key = ? "
      "WHERE u.id = ? LIMIT 1",
      {perm_key, user_id});
  return value && !value->is_null() && AsInt64(*value) == 1;
}

bool requireUserPerm(App& app, http::Response& res, int64_t user_id, const std::string& perm_key) {
  if (HasUserPerm(app, user_id, perm_key)) return true;
  // Worded in the language of the answer being written (the site's outside an answer).
  const std::string lang =
      answerLanguage().empty() ? GetI18n().DefaultLang() : answerLanguage();
  const std::string label_key = "perm." + perm_key;
  std::string label = TLang(lang, label_key);
  if (label == label_key) label = permLabel(perm_key);
  jsonErr(res, 403, fillPlaceholder(TLang(lang, "api.perm_denied"), label));
  return false;
}

int64_t defaultRegisterGID(App&) {
  std::shared_ptr<Database> db = DB();
  if (!db) return kFallbackRegisterGID;
  auto gid = db->GetOnePrepared(
      "SELECT gid FROM nb_groups WHERE is_default = 1 AND status = 1 ORDER BY gid LIMIT 1");
  if (!gid || AsInt64(*gid) <= 0) return kFallbackRegisterGID;
  return AsInt64(*gid);
}

}  // namespace nb
