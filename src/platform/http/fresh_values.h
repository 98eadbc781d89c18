#pragma once
// Values an answer carries that must differ on every answer, such as a masked token. The body
// is made with a marker in their place, the same on every answer, and the value goes in as the
// answer is finished, after compression: the compressed bytes around the markers can then be
// kept and sent again, while each answer still gets a value of its own.
//
// A marker is "<nb:", 32 hexadecimal digits random for each run of the server, the slot's digit
// and ">". It begins with "<", which every escaping of a page changes and which cleaned member
// HTML only ever writes to open an allowed element: no text a member writes can carry one into
// a page, so only the places a page puts a marker on purpose become its value. Markers are
// never sent: every marker in a text answer is replaced, by the value the answer set for its
// slot or else by nothing.
#include <string>
#include <string_view>
#include <vector>

namespace nb::http {

class Response;

inline constexpr int kFreshValueSlots = 4;

// The marker that stands for the fresh value of `slot` (0 to kFreshValueSlots - 1).
const std::string& freshValueMarker(int slot);

// A marker found in a body: where it starts and the slot it stands for.
struct MarkerAt {
  size_t at = 0;
  int slot = 0;
};
inline constexpr size_t kFreshValueMarkerSize = 38;

// Every marker in `body`, in order.
std::vector<MarkerAt> findFreshValueMarkers(std::string_view body);

// One fresh value for each slot this answer set ("" for the others).
std::vector<std::string> makeFreshValues(const Response& res);

// Replaces every marker in the body with its slot's fresh value.
void putFreshValues(Response& res);

}  // namespace nb::http
