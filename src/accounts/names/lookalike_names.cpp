#include "accounts/names/names.h"
#include "core/schema/schema.h"
#include "core/web/name_skeleton.h"

namespace nb {
namespace {

// Another member (not `exclude_id`) whose name of this kind looks like `name`. Keys missing
// since the last look (new members, changed names) are filled first.
bool lookalikeHeld(NameField field, std::string_view name, int64_t exclude_id) {
  auto db = DB();
  if (name.empty() || !db) return false;
  FillMissingNameSkeletons(*db);
  // The very same name is left to the check that it is taken, which says so in its own words.
  const char* sql =
      field == NameField::kUsername
          ? "SELECT id FROM nb_users WHERE username_skeleton = ? AND id <> ? AND username <> ? "
            "LIMIT 1"
          : "SELECT id FROM nb_users WHERE display_name_skeleton = ? AND id <> ? "
            "AND display_name <> ? LIMIT 1";
  Result<std::optional<Row>> row = db->GetRowPrepared(
      sql, {nameSkeleton(name), exclude_id >= 1 ? exclude_id : int64_t{0}, std::string(name)});
  return row.ok() && row->has_value();
}

}  // namespace

LookalikeFault lookalikeNameFault(NameField field, std::string_view name, int64_t exclude_id) {
  if (mixesScriptsMisleadingly(name)) return LookalikeFault::kMixedScripts;
  if (lookalikeHeld(field, name, exclude_id)) return LookalikeFault::kLookalike;
  return LookalikeFault::kNone;
}

std::string lookalikeRefusalKey(NameField field, LookalikeFault fault) {
  const bool username = field == NameField::kUsername;
  switch (fault) {
    case LookalikeFault::kNone:
      return "";
    case LookalikeFault::kMixedScripts:
      return username ? "names.username_mixed_scripts" : "names.display_name_mixed_scripts";
    case LookalikeFault::kLookalike:
      return username ? "names.username_lookalike" : "names.display_name_lookalike";
  }
  return "";
}

}  // namespace nb
