// The look-alike keys of members' names, kept beside the names so that finding a look-alike is
// one index look-up. Every write of a name stores its key in the same statement; only the rows
// of an older release (and of the start-up steps) lack one until the fill, which walks the
// members in id order in the background, reaches them. A look-alike check meanwhile works out
// a bounded number of the missing keys itself, from the other end.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <set>

#include "core/db/database.h"
#include "core/schema/schema.h"
#include "core/schema/upgrade_steps.h"
#include "core/web/name_skeleton.h"
#include "platform/base/background_task.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int kRowsPerRound = 500;
constexpr int64_t kProgressEverySec = 10;
constexpr int64_t kFillRetrySec = 10;
constexpr const char* kClaimsMarker = "name_lookalike_claims_v1";
// The rule the stored keys were worked out by; 2 folds runs of spaces and drops the marks that
// only decorate a letter, 3 also drops the zero-width joiners.
constexpr const char* kKeyRuleMarker = "name_key_rule";
constexpr const char* kKeyRule = "3";

struct KeyColumns {
  const char* field;       // as stored in nb_name_claims
  const char* name;        // the name column
  const char* skeleton;    // its key column
  const char* held_since;  // since when the member has his name of this kind
};

constexpr KeyColumns kKeyColumns[] = {
    {"username", "username", "username_skeleton", "created_at"},
    {"display_name", "display_name", "display_name_skeleton",
     "GREATEST(created_at, display_name_changed_at)"},
};

const KeyColumns& columnsOf(NameKeyColumn column) {
  return column == NameKeyColumn::kUsername ? kKeyColumns[0] : kKeyColumns[1];
}

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// "CASE id WHEN ? THEN ? ... END", its arguments appended to `args`.
std::string caseById(const std::vector<NameKey>& keys, bool skeleton, Args& args) {
  std::string sql = "CASE id";
  for (const NameKey& key : keys) {
    sql += " WHEN ? THEN ?";
    args.push_back(key.id);
    args.push_back(skeleton ? key.skeleton : key.name);
  }
  return sql + " END";
}

struct Round {
  std::vector<NameKey> usernames;
  std::vector<NameKey> display_names;
  int64_t last_id = 0;
  size_t rows_read = 0;
  int64_t members_keyed = 0;
};

// The next members after `after_id` in id order; those with a key missing get it worked out.
Result<Round> readRound(Database& db, int64_t after_id) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT id, username, display_name, username_skeleton IS NULL AS username_missing, "
      "display_name_skeleton IS NULL AS display_name_missing FROM nb_users "
      "WHERE id > ? ORDER BY id LIMIT " +
          std::to_string(kRowsPerRound),
      {after_id});
  if (!rows) return rows.error();
  Round round;
  round.rows_read = rows->size();
  for (const Row& row : *rows) {
    const int64_t id = AsInt64(Col(row, "id"));
    round.last_id = id;
    const bool username_missing = AsInt64(Col(row, "username_missing")) != 0;
    const bool display_name_missing = AsInt64(Col(row, "display_name_missing")) != 0;
    if (username_missing || display_name_missing) ++round.members_keyed;
    if (username_missing) {
      std::string name = AsString(Col(row, "username"));
      round.usernames.push_back({id, name, nameSkeleton(name)});
    }
    if (display_name_missing) {
      std::string name = AsString(Col(row, "display_name"));
      round.display_names.push_back({id, name, nameSkeleton(name)});
    }
  }
  return round;
}

Result<int64_t> membersWithoutKeys(Database& db) {
  Result<Value> count = db.GetOnePrepared(
      "SELECT COUNT(*) FROM nb_users WHERE username_skeleton IS NULL "
      "OR display_name_skeleton IS NULL");
  if (!count) return count.error();
  return AsInt64(*count);
}

void storeBatch(Database& db, const KeyColumns& cols, const std::vector<NameKey>& keys) {
  Args args;
  const std::string skeletons = caseById(keys, true, args);
  for (const NameKey& key : keys) args.push_back(key.id);
  const std::string names = caseById(keys, false, args);
  // A name changed since it was read keeps its NULL for the next look.
  Error err =
      db.ExecSQL(fmt::format("UPDATE nb_users SET {} = {} WHERE id IN ({}) AND BINARY {} = {}",
                             cols.skeleton, skeletons, placeholders(keys.size()), cols.name, names),
                 args);
  if (err) logf("look-alike keys: {}", err.message());
}

// A failed read counts as a first holder noted: none is then noted twice.
bool groupHasFirstHolder(Database& db, const KeyColumns& cols, const std::string& skeleton) {
  Result<Value> found = db.GetOnePrepared(
      "SELECT 1 FROM nb_name_claims WHERE field = ? AND skeleton = ? AND first_holder = 1 LIMIT 1",
      {cols.field, skeleton});
  return !found || !found->is_null();
}

// Every look-alike group that the refusal found already made: each member of it keeps his
// name, and the one who held his name first may take a name of the group again. A group noted
// before only gains its new members.
void recordGroup(Database& db, const KeyColumns& cols, const std::string& skeleton) {
  Result<Rows> members =
      db.GetAllPrepared(fmt::format("SELECT id FROM nb_users WHERE {} = ? ORDER BY {}, id",
                                    cols.skeleton, cols.held_since),
                        {skeleton});
  if (!members || members->size() < 2) return;
  bool first = !groupHasFirstHolder(db, cols, skeleton);
  for (const Row& member : *members) {
    db.ExecSQL(
        "INSERT IGNORE INTO nb_name_claims (field, skeleton, user_id, first_holder) "
        "VALUES (?, ?, ?, ?)",
        {cols.field, skeleton, AsInt64(Col(member, "id")), first ? 1 : 0});
    first = false;
  }
}

void recordLookalikeGroupsOnce(Database& db) {
  if (schema_detail::readSettingRow(db, kClaimsMarker).value_or("") == "1") return;
  for (const KeyColumns& cols : kKeyColumns) {
    Result<Rows> groups = db.GetAllPrepared(
        fmt::format("SELECT {0} AS skeleton FROM nb_users WHERE {0} IS NOT NULL GROUP BY {0} "
                    "HAVING COUNT(*) > 1",
                    cols.skeleton));
    if (!groups) {
      logf("look-alike keys: groups of {}: {}", cols.field, groups.error().message());
      return;
    }
    for (const Row& group : *groups) recordGroup(db, cols, AsString(Col(group, "skeleton")));
    if (!groups->empty()) {
      logf("look-alike keys: {} groups of look-alike {}s made before they were refused",
           groups->size(), cols.field);
    }
  }
  schema_detail::writeSettingRow(db, kClaimsMarker, "1");
}

// The keys of the next members after `after_id` that the current rule works out otherwise.
Result<Round> readStaleRound(Database& db, int64_t after_id) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT id, username, display_name, username_skeleton, display_name_skeleton "
      "FROM nb_users WHERE id > ? ORDER BY id LIMIT " +
          std::to_string(kRowsPerRound),
      {after_id});
  if (!rows) return rows.error();
  Round round;
  round.rows_read = rows->size();
  const auto add_changed = [](const Row& row, const char* name_col, const char* key_col,
                          std::vector<NameKey>& out) {
    const Value& stored = Col(row, key_col);
    if (stored.is_null()) return false;
    std::string name = AsString(Col(row, name_col));
    std::string key = nameSkeleton(name);
    if (key == AsString(stored)) return false;
    out.push_back({AsInt64(Col(row, "id")), std::move(name), std::move(key)});
    return true;
  };
  for (const Row& row : *rows) {
    round.last_id = AsInt64(Col(row, "id"));
    const bool username = add_changed(row, "username", "username_skeleton", round.usernames);
    const bool display_name =
        add_changed(row, "display_name", "display_name_skeleton", round.display_names);
    if (username || display_name) ++round.members_keyed;
  }
  return round;
}

// The look-alike groups that the new keys form or join, among names saved before the rule
// refused them: noted as the first start noted the groups it found, so that their first holder
// may come back to his group's spelling.
struct NewKeys {
  std::set<std::string> usernames;
  std::set<std::string> display_names;

  void add(const Round& round) {
    for (const NameKey& key : round.usernames) usernames.insert(key.skeleton);
    for (const NameKey& key : round.display_names) display_names.insert(key.skeleton);
  }
  void recordGroups(Database& db) const {
    for (const std::string& key : usernames) recordGroup(db, kKeyColumns[0], key);
    for (const std::string& key : display_names) recordGroup(db, kKeyColumns[1], key);
  }
};

// Once per rule: the stored keys an earlier rule worked out are worked out again, and those
// that change are written ("Alice  Walker" keyed as "Alice Walker"). The names stay as stored.
bool rekeyByCurrentRuleOnce(Database& db, const std::function<bool()>& keep_going) {
  if (schema_detail::readSettingRow(db, kKeyRuleMarker).value_or("") == kKeyRule) return true;
  int64_t after_id = 0;
  int64_t changed = 0;
  NewKeys new_keys;
  while (true) {
    if (keep_going && !keep_going()) return false;
    Result<Round> round = readStaleRound(db, after_id);
    if (!round) {
      logf("look-alike keys: {}", round.error().message());
      return false;
    }
    if (round->rows_read == 0) break;
    StoreNameSkeletons(db, NameKeyColumn::kUsername, round->usernames);
    StoreNameSkeletons(db, NameKeyColumn::kDisplayName, round->display_names);
    new_keys.add(*round);
    changed += round->members_keyed;
    after_id = round->last_id;
  }
  if (changed > 0) logf("look-alike keys: {} members keyed again by the current rule", changed);
  new_keys.recordGroups(db);
  schema_detail::writeSettingRow(db, kKeyRuleMarker, kKeyRule);
  return true;
}

}  // namespace

void StoreNameSkeletons(Database& db, NameKeyColumn column, const std::vector<NameKey>& keys) {
  for (size_t from = 0; from < keys.size(); from += kRowsPerRound) {
    const size_t to = std::min(keys.size(), from + kRowsPerRound);
    storeBatch(db, columnsOf(column),
               std::vector<NameKey>(keys.begin() + static_cast<std::ptrdiff_t>(from),
                                    keys.begin() + static_cast<std::ptrdiff_t>(to)));
  }
}

bool FillMissingNameSkeletons(Database& db, const std::function<bool()>& keep_going) {
  Result<int64_t> missing = membersWithoutKeys(db);
  if (!missing) {
    logf("look-alike keys: {}", missing.error().message());
    return false;
  }
  if (*missing > 0) {
    logf(
        "look-alike keys: filling the keys of {} members in the background; names are "
        "compared meanwhile by keys worked out on the spot",
        *missing);
  }
  const auto started = std::chrono::steady_clock::now();
  auto next_report = started + std::chrono::seconds(kProgressEverySec);
  int64_t filled = 0;
  int64_t after_id = 0;
  while (*missing > 0) {
    if (keep_going && !keep_going()) {
      logf("look-alike keys: stopped after {} of {} members; the next start goes on", filled,
           *missing);
      return false;
    }
    Result<Round> round = readRound(db, after_id);
    if (!round) {
      logf("look-alike keys: {}", round.error().message());
      return false;
    }
    if (round->rows_read == 0) break;
    StoreNameSkeletons(db, NameKeyColumn::kUsername, round->usernames);
    StoreNameSkeletons(db, NameKeyColumn::kDisplayName, round->display_names);
    filled += round->members_keyed;
    after_id = round->last_id;
    if (std::chrono::steady_clock::now() >= next_report) {
      logf("look-alike keys: {} of {} members filled", filled, *missing);
      next_report += std::chrono::seconds(kProgressEverySec);
    }
  }
  if (*missing > 0) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    logf("look-alike keys: filled, {} members in {} s", filled, seconds);
  }
  if (!rekeyByCurrentRuleOnce(db, keep_going)) return false;
  recordLookalikeGroupsOnce(db);
  return true;
}

std::unique_ptr<BackgroundTask> StartNameSkeletonFill() {
  return std::make_unique<BackgroundTask>([](const TaskSleep& sleep) {
    std::shared_ptr<Database> db = DB();
    if (!db) return;
    // A fill cut short by a database fault starts again: until every key is there, a new
    // member's names are answered "try again" once the looks' own share is spent.
    while (!FillMissingNameSkeletons(*db, [&sleep] { return sleep(0); })) {
      if (!sleep(kFillRetrySec)) return;
    }
  });
}

}  // namespace nb
