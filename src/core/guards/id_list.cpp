// Reading id lists from forms.
#include <algorithm>
#include <string>
#include <vector>

#include "core/guards/id_lists.h"
#include "core/web/input.h"
#include "core/web/text.h"

namespace nb {
namespace {

constexpr size_t kMaxIDs = 100;

std::string joinValues(const std::vector<std::string>& values) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ',';
    joined += values[i];
  }
  return joined;
}

}  // namespace

std::vector<int64_t> parseIDList(const http::Request& req) { return parseIDListUpTo(req, kMaxIDs); }

std::vector<int64_t> parseIDListUpTo(const http::Request& req, size_t limit) {
  std::string text = trim(req.FormValue("ids"));
  if (text.empty()) text = joinValues(req.FormValues("ids"));
  std::vector<int64_t> ids;
  size_t start = 0;
  while (start <= text.size() && ids.size() < limit) {
    size_t stop = text.find(',', start);
    if (stop == std::string::npos) stop = text.size();
    // Pieces that are no id of a row (words, signs, numbers past the column) are skipped.
    auto id = parseID(trim(std::string_view(text).substr(start, stop - start)));
    if (id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    start = stop + 1;
  }
  return ids;
}

}  // namespace nb
