// Reading id lists from forms.
#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "core/web/text.h"
#include "posts/deletion/deletion.h"

namespace nb {
namespace {

// Limits the distinct ids accepted, not the pieces read: repeats and unreadable pieces do not use
// it up.
constexpr size_t kMaxIDs = 100;

std::string joinValues(const std::vector<std::string>& values) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ',';
    joined += values[i];
  }
  return joined;
}

// A base-10 64-bit integer (optional sign), or 0 when the piece is not one.
int64_t parsePositive(const std::string& piece) {
  const char* first = piece.data();
  const char* last = piece.data() + piece.size();
  // std::from_chars takes a minus but no plus, so the plus is skipped by hand.
  if (first != last && *first == '+') ++first;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  // The whole piece must be used up: "12a" stops early and gives 0, as do an overflowing number
  // and "-5".
  if (ec != std::errc() || end != last || value < 1) return 0;
  return value;
}

}  // namespace

// Keeps first-seen order: "7, x,7,3" gives 7 and 3. Bad pieces are dropped silently, so an empty
// result is the caller's only sign of bad input.
std::vector<int64_t> parseIDList(const http::Request& req) {
  std::string text = trim(req.FormValue("ids"));
  if (text.empty()) text = joinValues(req.FormValues("ids"));
  std::vector<int64_t> ids;
  size_t start = 0;
  while (start <= text.size() && ids.size() < kMaxIDs) {
    size_t stop = text.find(',', start);
    if (stop == std::string::npos) stop = text.size();
    int64_t id = parsePositive(trim(std::string_view(text).substr(start, stop - start)));
    if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    // Steps past the comma; after the last piece this is size + 1, which ends the loop.
    start = stop + 1;
  }
  return ids;
}

}  // namespace nb
