/*
 * Both ways of logging share one INSERT statement and one argument builder, so a row looks the
 * same whether it is written alone or in a transaction. modLog fetches the shared database and
 * fails when there is none, while modLogTx uses the caller's transaction.
 */
#include "core/db/database.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"

namespace nb {

namespace {

constexpr const char* kInsertModLog =
    "INSERT INTO nb_mod_logs (admin_id, action, target_type, target_id, note, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?)";

Args modLogArgs(int64_t acting_id, std::string_view action, std::string_view target_type,
                int64_t target_id, std::string_view note) {
  // The order must match the six columns of kInsertModLog, because the placeholders are filled by
  // position.
  return {acting_id, std::string(action), std::string(target_type), target_id, std::string(note),
          now()};
}

}  // namespace

Error modLog(App&, int64_t acting_id, std::string_view action, std::string_view target_type,
             int64_t target_id, std::string_view note) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  Result<int64_t> id = db->InsertPrepared(
      kInsertModLog, modLogArgs(acting_id, action, target_type, target_id, note));
  // The new row's id is dropped; callers learn only whether the insert worked.
  return errorOf(id);
}

Error modLogTx(Tx& tx, int64_t acting_id, std::string_view action, std::string_view target_type,
               int64_t target_id, std::string_view note) {
  Result<int64_t> id =
      tx.InsertPrepared(kInsertModLog, modLogArgs(acting_id, action, target_type, target_id, note));
  return errorOf(id);
}

}  // namespace nb
