#include <fmt/format.h>

#include <set>

#include "accounts/names/names.h"
#include "core/schema/schema.h"
#include "core/web/name_skeleton.h"

namespace nb {
namespace {

// Up to this many members without a key (those made or renamed since the last look) are all
// given theirs by a look; more are an older release's rows that the start-up fill works through.
constexpr size_t kKeyAllUpTo = 500;
// More holders than this of one look-alike are never all set aside.
constexpr int kHoldersRead = 100;

struct FieldColumns {
  NameKeyColumn column;
  const char* claim_field;
  const char* name;
  const char* skeleton;
};

FieldColumns columnsOf(NameField field) {
  if (field == NameField::kUsername) {
    return {NameKeyColumn::kUsername, "username", "username", "username_skeleton"};
  }
  return {NameKeyColumn::kDisplayName, "display_name", "display_name", "display_name_skeleton"};
}

// Members whose key is still missing are keyed on the spot; those whose key may equal
// `skeleton` get it stored, so that the look-up compares them as the database compares names.
void keyMembersWithoutKeys(Database& db, const FieldColumns& cols, const std::string& skeleton) {
  Result<Rows> rows = db.GetAllPrepared(fmt::format(
      "SELECT id, {} AS name FROM nb_users WHERE {} IS NULL", cols.name, cols.skeleton));
  if (!rows || rows->empty()) return;
  std::vector<NameKey> keys;
  std::vector<NameKey> matching;
  keys.reserve(rows->size());
  for (const Row& row : *rows) {
    std::string name = AsString(Col(row, "name"));
    std::string key = nameSkeleton(name);
    keys.push_back({AsInt64(Col(row, "id")), std::move(name), std::move(key)});
    if (skeletonsMayMatch(keys.back().skeleton, skeleton)) matching.push_back(keys.back());
  }
  StoreNameSkeletons(db, cols.column, keys.size() <= kKeyAllUpTo ? keys : matching);
}

// A member who held his name first, before look-alikes of it were refused, is not kept from it
// by the look-alikes made back then.
bool onlyOlderLookalikes(Database& db, const FieldColumns& cols, const std::string& skeleton,
                         const Rows& holders, int64_t member_id) {
  if (member_id < 1 || holders.size() >= static_cast<size_t>(kHoldersRead)) return false;
  Result<Rows> group = db.GetAllPrepared(
      "SELECT user_id, first_holder FROM nb_name_claims WHERE field = ? AND skeleton = ?",
      {cols.claim_field, skeleton});
  if (!group) return false;
  bool first = false;
  std::set<int64_t> members;
  for (const Row& row : *group) {
    const int64_t id = AsInt64(Col(row, "user_id"));
    members.insert(id);
    if (id == member_id && AsInt64(Col(row, "first_holder")) != 0) first = true;
  }
  if (!first) return false;
  for (const Row& holder : holders) {
    if (members.count(AsInt64(Col(holder, "id"))) == 0) return false;
  }
  return true;
}

// Another member (not `exclude_id`) whose name of this kind looks like `name`.
bool lookalikeHeld(NameField field, std::string_view name, int64_t exclude_id) {
  auto db = DB();
  if (name.empty() || !db) return false;
  const FieldColumns cols = columnsOf(field);
  const std::string skeleton = nameSkeleton(name);
  keyMembersWithoutKeys(*db, cols, skeleton);
  // The very same name is left to the check that it is taken, which says so in its own words.
  Result<Rows> holders = db->GetAllPrepared(
      fmt::format("SELECT id FROM nb_users WHERE {} = ? AND id <> ? AND {} <> ? LIMIT {}",
                  cols.skeleton, cols.name, kHoldersRead),
      {skeleton, exclude_id >= 1 ? exclude_id : int64_t{0}, std::string(name)});
  if (!holders || holders->empty()) return false;
  return !onlyOlderLookalikes(*db, cols, skeleton, *holders, exclude_id);
}

}  // namespace

std::mutex& memberNamesBeingWritten() {
  static std::mutex names;
  return names;
}

LookalikeFault lookalikeNameFault(NameField field, std::string_view name, int64_t exclude_id) {
  switch (misleadingMix(name)) {
    case NameMix::kScripts:
      return LookalikeFault::kMixedScripts;
    case NameMix::kDigits:
      return LookalikeFault::kMixedDigits;
    case NameMix::kNone:
      break;
  }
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
    case LookalikeFault::kMixedDigits:
      return username ? "names.username_mixed_digits" : "names.display_name_mixed_digits";
    case LookalikeFault::kLookalike:
      return username ? "names.username_lookalike" : "names.display_name_lookalike";
  }
  return "";
}

}  // namespace nb
