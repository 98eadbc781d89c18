#pragma once
// Lists of row ids sent by batch forms: a member's own batch actions and the console's.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/http/request.h"

namespace nb {

// The form field "ids" as distinct ids that fit an id column, in input order, at most 100: the
// first value when it is not blank (a comma list), else every value of the field joined with
// ",". Pieces that are not such an id are skipped.
std::vector<int64_t> parseIDList(const http::Request& req);
// The same list read up to `limit` ids: a caller that refuses a longer list sees its excess.
std::vector<int64_t> parseIDListUpTo(const http::Request& req, size_t limit);

// The console's batch id list: the `ids` list (at most 100 distinct positive ids), else the
// single positive `id`, else `post_id`; empty when none of them gives an id.
std::vector<int64_t> adminBatchIDs(const http::Request& req);

}  // namespace nb
