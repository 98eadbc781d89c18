#pragma once
// Two services of the administration console that pinning needs. They live here until the
// console area is built, which then takes them over.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "platform/http/request.h"

namespace nb {

// One row of nb_mod_logs (created_at = now); a failed insert is ignored.
void modLog(App& app, int64_t acting_id, std::string_view action, std::string_view target_type,
            int64_t target_id, std::string_view note);

// The console's batch id list: the `ids` list (at most 100 distinct positive ids), else the
// single positive `id`, else `post_id`; empty when none of them gives an id.
std::vector<int64_t> adminBatchIDs(const http::Request& req);

}  // namespace nb
