/*
 * Checks the byte range and HTTP date parsers against tables of accepted and refused text. Each
 * range case pairs a header and a file size with the expected kind, and for a single range also
 * its offset and length. The dates are written and read around one known moment.
 */
#include <gtest/gtest.h>

#include "platform/http/byte_range.h"
#include "platform/http/http_date.h"

namespace nb::http {
namespace {

TEST(Range, ParsesSingleMultipleAndUnsatisfiableRanges) {
  struct Case {
    std::string header;
    uint64_t size;
    RangeKind kind;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  // A suffix counts from the end, so -100 of 1000 bytes starts at 900. An end past the file is cut
  // to its size, even 2^64, which does not fit in 64 bits. A range starting beyond the end is
  // dropped from a list, so 0-1, 2000-3000 leaves a single range.
  const std::vector<Case> cases = {
      {"", 1000, RangeKind::kNone},
      {"bytes=0-99", 1000, RangeKind::kSingle, 0, 100},
      {"Bytes= 10-10 ", 1000, RangeKind::kSingle, 10, 1},
      {"bytes=990-", 1000, RangeKind::kSingle, 990, 10},
      {"bytes=-100", 1000, RangeKind::kSingle, 900, 100},
      {"bytes=-5000", 1000, RangeKind::kSingle, 0, 1000},
      {"bytes=500-99999", 1000, RangeKind::kSingle, 500, 500},
      {"bytes=0-18446744073709551616", 1000, RangeKind::kSingle, 0, 1000},
      {"bytes=0-1,5-6", 1000, RangeKind::kMultiple},
      {"bytes=0-1, 2000-3000", 1000, RangeKind::kSingle, 0, 2},
      {"bytes=1000-", 1000, RangeKind::kUnsatisfiable},
      {"bytes=99999999999999999999-", 1000, RangeKind::kUnsatisfiable},
      {"bytes=-0", 1000, RangeKind::kUnsatisfiable},
      {"bytes=0-0", 0, RangeKind::kUnsatisfiable},
      {"bytes=-10", 0, RangeKind::kUnsatisfiable},
      // Malformed or foreign headers are ignored: the whole file is sent.
      {"bytes=5-1", 1000, RangeKind::kNone},
      {"bytes=abc", 1000, RangeKind::kNone},
      {"bytes=1-2-3", 1000, RangeKind::kNone},
      {"bytes=-", 1000, RangeKind::kNone},
      {"bytes=+1-2", 1000, RangeKind::kNone},
      {"bytes=", 1000, RangeKind::kNone},
      {"bytes=,", 1000, RangeKind::kNone},
      {"items=0-1", 1000, RangeKind::kNone},
  };
  for (const auto& c : cases) {
    auto got = parseRange(c.header, c.size);
    EXPECT_EQ(got.kind, c.kind) << c.header;
    // Offset and length are compared only for a single range.
    if (c.kind != RangeKind::kSingle) continue;
    EXPECT_EQ(got.offset, c.offset) << c.header;
    EXPECT_EQ(got.length, c.length) << c.header;
  }
}

TEST(HTTPDate, FormatsAndReadsAllThreeForms) {
  constexpr std::time_t kSample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(formatHTTPDate(kSample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), kSample);
  // The two-digit year 94 must be read as 1994.
  EXPECT_EQ(parseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), kSample);
  EXPECT_EQ(parseHTTPDate("Sun Nov  6 08:49:37 1994"), kSample);
  // Refused for a missing zone, a day or month that does not exist, or text after the date.
  for (const char* bad :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT junk"}) {
    EXPECT_EQ(parseHTTPDate(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace nb::http
