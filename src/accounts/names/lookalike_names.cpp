#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <set>

#include "accounts/names/names.h"
#include "core/schema/schema.h"
#include "core/web/name_skeleton.h"

namespace nb {
namespace {

// Missing keys are read and stored this many at a time, and one look works out at most
// kKeysPerLook of them: the rest of a large site's older members are the start-up fill's.
constexpr int kKeysPerRead = 500;
constexpr int kKeysPerLook = 2000;
// More holders than this of one look-alike are never all set aside.
constexpr int kHoldersRead = 100;

std::atomic<int64_t> lock_takes{0};
std::atomic<int64_t> lookalike_looks{0};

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

// One request at a time works out the missing keys of a kind: others would only repeat its
// work on the same rows.
std::mutex& keyingOf(NameField field) {
  static std::mutex keying[2];
  return keying[field == NameField::kUsername ? 0 : 1];
}

// A failed read counts as nothing missing, as it counts as no look-alike.
bool anyKeyMissing(Database& db, const FieldColumns& cols) {
  Result<Value> found = db.GetOnePrepared(
      fmt::format("SELECT 1 FROM nb_users WHERE {} IS NULL LIMIT 1", cols.skeleton));
  return found && !found->is_null();
}

// Keys up to kKeysPerRead more members, newest first (the fill goes the other way); false when
// there were none left.
bool keyNextMembers(Database& db, const FieldColumns& cols, int& worked_out) {
  Result<Rows> rows = db.GetAllPrepared(
      fmt::format("SELECT id, {} AS name FROM nb_users WHERE {} IS NULL ORDER BY id DESC LIMIT {}",
                  cols.name, cols.skeleton, kKeysPerRead));
  if (!rows || rows->empty()) return false;
  std::vector<NameKey> keys;
  keys.reserve(rows->size());
  for (const Row& row : *rows) {
    std::string name = AsString(Col(row, "name"));
    std::string key = nameSkeleton(name);
    keys.push_back({AsInt64(Col(row, "id")), std::move(name), std::move(key)});
  }
  StoreNameSkeletons(db, cols.column, keys);
  worked_out += static_cast<int>(keys.size());
  return keys.size() == static_cast<size_t>(kKeysPerRead);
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

// Another member (not `exclude_id`) whose stored key of this kind matches `name`'s; pending
// when there is none but some keys are still missing.
LookalikeFault lookalikeByStoredKeys(NameField field, std::string_view name, int64_t exclude_id) {
  switch (misleadingMix(name)) {
    case NameMix::kScripts:
      return LookalikeFault::kMixedScripts;
    case NameMix::kDigits:
      return LookalikeFault::kMixedDigits;
    case NameMix::kNone:
      break;
  }
  auto db = DB();
  if (name.empty() || !db) return LookalikeFault::kNone;
  lookalike_looks.fetch_add(1, std::memory_order_relaxed);
  const FieldColumns cols = columnsOf(field);
  const std::string skeleton = nameSkeleton(name);
  // The very same name is left to the check that it is taken, which says so in its own words.
  Result<Rows> holders = db->GetAllPrepared(
      fmt::format("SELECT id FROM nb_users WHERE {} = ? AND id <> ? AND {} <> ? LIMIT {}",
                  cols.skeleton, cols.name, kHoldersRead),
      {skeleton, exclude_id >= 1 ? exclude_id : int64_t{0}, std::string(name)});
  if (holders && !holders->empty() &&
      !onlyOlderLookalikes(*db, cols, skeleton, *holders, exclude_id)) {
    return LookalikeFault::kLookalike;
  }
  return anyKeyMissing(*db, cols) ? LookalikeFault::kKeysPending : LookalikeFault::kNone;
}

}  // namespace

bool keyMembersWithoutKeys(NameField field) {
  auto db = DB();
  if (!db) return true;
  const FieldColumns cols = columnsOf(field);
  if (!anyKeyMissing(*db, cols)) return true;
  std::unique_lock keying(keyingOf(field), std::try_to_lock);
  if (keying.owns_lock()) {
    int worked_out = 0;
    while (worked_out < kKeysPerLook && keyNextMembers(*db, cols, worked_out)) {
    }
  }
  return !anyKeyMissing(*db, cols);
}

LookalikeFault lookalikeNameFault(NameField field, std::string_view name, int64_t exclude_id) {
  const LookalikeFault fault = lookalikeByStoredKeys(field, name, exclude_id);
  if (fault != LookalikeFault::kKeysPending) return fault;
  keyMembersWithoutKeys(field);
  return lookalikeByStoredKeys(field, name, exclude_id);
}

LookalikeFault storedLookalikeFault(NameField field, std::string_view name, int64_t exclude_id) {
  return lookalikeByStoredKeys(field, name, exclude_id);
}

NameWriteLock::NameWriteLock() {
  static std::timed_mutex names;
  lock_ = std::unique_lock(names, kNameWriteWait);
  if (lock_.owns_lock()) lock_takes.fetch_add(1, std::memory_order_relaxed);
}

NameCheckCounts nameCheckCounts() {
  return {lock_takes.load(std::memory_order_relaxed),
          lookalike_looks.load(std::memory_order_relaxed)};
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
    case LookalikeFault::kKeysPending:
      return kNamesTryAgainKey;
  }
  return "";
}

int lookalikeRefusalStatus(LookalikeFault fault) {
  return fault == LookalikeFault::kKeysPending ? 503 : 400;
}

}  // namespace nb
