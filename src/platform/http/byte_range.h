#pragma once
// The Range request header (bytes unit only).
#include <cstdint>
#include <string_view>

namespace nb::http {

enum class RangeKind {
  kNone,           // no header, another unit, or a malformed header: send the whole file
  kSingle,         // one satisfiable range
  kMultiple,       // several satisfiable ranges: we send the whole file
  kUnsatisfiable,  // 416
};

struct RangeRequest {
  RangeKind kind = RangeKind::kNone;
  uint64_t offset = 0;  // kSingle only
  uint64_t length = 0;
};

RangeRequest parseRange(std::string_view header, uint64_t file_size);

}  // namespace nb::http
