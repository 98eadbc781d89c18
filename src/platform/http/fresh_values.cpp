#include "platform/http/fresh_values.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "platform/http/response.h"

namespace nb::http {
namespace {

constexpr std::string_view kMarkerOpen = "<nb:";
constexpr char kMarkerClose = '>';
static_assert(kMarkerOpen.size() + 32 + 2 == kFreshValueMarkerSize);

// 32 hex digits from the system's random source.
std::string randomHex() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for the answer markers");
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

#ifdef NB_TEST_HOOKS
// Test builds only (NIMBORA_TEST_HOOKS): NIMBORA_TEST_MARKER_HEX, 32 hexadecimal digits, stands
// in for the random part, so that a test can write a marker into a member's text.
std::string markerHex() {
  const char* fixed = std::getenv("NIMBORA_TEST_MARKER_HEX");
  if (fixed && std::strlen(fixed) == 32 && std::strspn(fixed, "0123456789abcdef") == 32) {
    return fixed;
  }
  return randomHex();
}
#else
std::string markerHex() { return randomHex(); }
#endif

// What every marker begins with; a marker adds its slot's digit and kMarkerClose.
const std::string& markerStem() {
  static const std::string stem = std::string(kMarkerOpen) + markerHex();
  return stem;
}

}  // namespace

const std::string& freshValueMarker(int slot) {
  static const std::array<std::string, kFreshValueSlots> markers = [] {
    std::array<std::string, kFreshValueSlots> all;
    for (int i = 0; i < kFreshValueSlots; ++i) {
      all[i] = markerStem() + char('0' + i) + kMarkerClose;
    }
    return all;
  }();
  return markers.at(static_cast<size_t>(slot));
}

std::vector<MarkerAt> findFreshValueMarkers(std::string_view body) {
  std::vector<MarkerAt> found;
  const std::string& stem = markerStem();
  // Every answer is searched: a page holds thousands of "<", so the search skips by the
  // stem's length rather than stopping at each of them.
  static const std::boyer_moore_horspool_searcher<std::string::const_iterator> search(stem.begin(),
                                                                                      stem.end());
  size_t from = 0;
  while (true) {
    const auto hit =
        std::search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end(), search);
    if (hit == body.end()) break;
    const auto at = static_cast<size_t>(hit - body.begin());
    if (at + kFreshValueMarkerSize > body.size()) break;
    const int slot = body[at + stem.size()] - '0';
    if (slot >= 0 && slot < kFreshValueSlots && body[at + stem.size() + 1] == kMarkerClose) {
      found.push_back({at, slot});
      from = at + kFreshValueMarkerSize;
    } else {
      from = at + 1;
    }
  }
  return found;
}

std::vector<std::string> makeFreshValues(const Response& res) {
  std::vector<std::string> values(kFreshValueSlots);
  for (size_t slot = 0; slot < res.fresh_values.size() && slot < values.size(); ++slot) {
    if (res.fresh_values[slot]) values[slot] = res.fresh_values[slot]();
  }
  return values;
}

void putFreshValues(Response& res) {
  const std::vector<MarkerAt> markers = findFreshValueMarkers(res.body);
  if (markers.empty()) return;
  const std::vector<std::string> values = makeFreshValues(res);
  std::string out;
  out.reserve(res.body.size());
  size_t done = 0;
  for (const MarkerAt& marker : markers) {
    out.append(res.body, done, marker.at - done);
    out += values[static_cast<size_t>(marker.slot)];
    done = marker.at + kFreshValueMarkerSize;
  }
  out.append(res.body, done);
  res.body = std::move(out);
}

}  // namespace nb::http
