// The look-alike keys of members' names, kept beside the names so that finding a look-alike is
// one index look-up.
#include "core/db/database.h"
#include "core/schema/schema.h"
#include "core/web/name_skeleton.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int kRowsPerRound = 500;

}  // namespace

// A row whose names changed meanwhile keeps its NULL and is filled on a later round.
void FillMissingNameSkeletons(Database& db) {
  for (int round = 0; round < 1000; ++round) {
    Result<Rows> rows = db.GetAllPrepared(
        "SELECT id, username, display_name FROM nb_users WHERE username_skeleton IS NULL "
        "UNION SELECT id, username, display_name FROM nb_users "
        "WHERE display_name_skeleton IS NULL LIMIT " + std::to_string(kRowsPerRound));
    if (!rows) {
      logf("name skeletons: {}", rows.error().message());
      return;
    }
    int filled = 0;
    for (const Row& row : *rows) {
      const std::string username = AsString(Col(row, "username"));
      const std::string display_name = AsString(Col(row, "display_name"));
      Result<int64_t> updated = db.UpdatePrepared(
          "UPDATE nb_users SET username_skeleton = ?, display_name_skeleton = ? "
          "WHERE id = ? AND username = ? AND display_name = ?",
          {nameSkeleton(username), nameSkeleton(display_name), AsInt64(Col(row, "id")), username,
           display_name});
      if (updated && *updated > 0) ++filled;
    }
    if (rows->size() < static_cast<size_t>(kRowsPerRound) || filled == 0) return;
  }
}

}  // namespace nb
