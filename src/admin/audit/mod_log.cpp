/*
 * Inserts one action record per call into nb_mod_logs, stamped with the current time; callers
 * learn nothing of a failure, since a missing database returns early and the insert's result is
 * discarded.
 */
#include "core/db/database.h"
#include "core/web/clock.h"
#include "admin/audit/mod_log.h"

namespace nb {

void modLog(App&, int64_t acting_id, std::string_view action, std::string_view target_type,
            int64_t target_id, std::string_view note) {
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  (void)db->InsertPrepared(
      "INSERT INTO nb_mod_logs (admin_id, action, target_type, target_id, note, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {acting_id, std::string(action), std::string(target_type), target_id, std::string(note),
       now()});
}

}  // namespace nb
