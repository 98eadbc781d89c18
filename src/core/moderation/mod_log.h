#pragma once
// The moderation log: one row of nb_mod_logs for every change the console or the moderation
// tools make to members, content, boards, groups, administrator accounts and attachments.
#include <cstdint>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"

namespace nb {

// One row (created_at = now); an empty note is stored as "". Inside a transaction it joins it,
// and an action that must not happen without its log line checks the returned failure.
Error modLog(App& app, int64_t acting_id, std::string_view action, std::string_view target_type,
             int64_t target_id, std::string_view note);

// The same row written inside the caller's transaction, so that it commits or rolls back with
// the change it records; the insert's failure is returned.
Error modLogTx(Tx& tx, int64_t acting_id, std::string_view action, std::string_view target_type,
               int64_t target_id, std::string_view note);

}  // namespace nb
