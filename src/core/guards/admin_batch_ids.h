#pragma once
// Services of the administration console that pinning needs: the moderation log (kept by the
// console) and the console's batch id list.
#include <cstdint>
#include <string_view>
#include <vector>

#include "admin/audit/mod_log.h"
#include "core/app/app.h"
#include "platform/http/request.h"

namespace nb {

// The console's batch id list: the `ids` list (at most 100 distinct positive ids), else the
// single positive `id`, else `post_id`; empty when none of them gives an id.
std::vector<int64_t> adminBatchIDs(const http::Request& req);

}  // namespace nb
