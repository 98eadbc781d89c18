/*
 * Collects the ids a batch action works on, falling back from the list to the first single field
 * that parses.
 */
#include "core/guards/id_lists.h"
#include "core/web/input.h"
#include "core/web/text.h"

namespace nb {

std::vector<int64_t> adminBatchIDs(const http::Request& req) {
  std::vector<int64_t> ids = parseIDList(req);
  if (!ids.empty()) return ids;
  for (const char* field : {"id", "post_id"}) {
    if (auto id = parseID(trim(req.FormValue(field)))) return {*id};
  }
  return {};
}

}  // namespace nb
