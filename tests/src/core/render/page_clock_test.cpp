// Page times in the server's zone, which the tests set through TZ.
#include "core/render/page_clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <string>
#include <utility>

namespace nb {
namespace {

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) saved_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void useZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  bool had_tz_ = false;
  std::string saved_;
};

constexpr int64_t kMoment = 1700000000;  // 2023-11-14 22:13:20 UTC

TEST_F(ZoneTest, OffsetsPrintHoursAndOnlyNonZeroMinutes) {
  struct Case {
    const char* tz;
    const char* gmt;
    const char* time;
  } cases[] = {
      {"UTC0", "GMT+0", "2023-11-14 22:13:20"},
      {"XST-5:30", "GMT+5:30", "2023-11-15 03:43:20"},
      {"XST-8", "GMT+8", "2023-11-15 06:13:20"},
      {"XST5", "GMT-5", "2023-11-14 17:13:20"},
      {"XST3:30", "GMT-3:30", "2023-11-14 18:43:20"},
      {"XST-5:45", "GMT+5:45", "2023-11-15 03:58:20"},
  };
  for (const Case& c : cases) {
    useZone(c.tz);
    EXPECT_EQ(formatPageGMT(kMoment), c.gmt) << c.tz;
    EXPECT_EQ(formatPageTime(kMoment), c.time) << c.tz;
  }
}

// Page scripts convert times with the zone's name; a POSIX rule names no zone.
TEST_F(ZoneTest, ZoneNamesComeFromTZ) {
  const std::pair<const char*, const char*> cases[] = {
      {"Asia/Shanghai", "Asia/Shanghai"},
      {":Europe/Paris", "Europe/Paris"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"UTC", "UTC"},
      {"XST-8", ""},
  };
  for (auto [tz, name] : cases) {
    useZone(tz);
    EXPECT_EQ(siteZoneName(), name) << tz;
  }
  useZone("XST-5:30");
  EXPECT_EQ(zoneOffsetSeconds(kMoment), 19800);
}

TEST_F(ZoneTest, MinuteTextsAndTheYear) {
  useZone("UTC0");
  EXPECT_EQ(formatUnixMinute(kMoment), "2023-11-14 22:13");
  EXPECT_EQ(formatUnixMinute(0), "");
  EXPECT_EQ(formatUnixMinute(-1), "");
  EXPECT_EQ(formatPageTime(0), "1970-01-01 00:00:00");
  EXPECT_EQ(pageYear(kMoment), 2026);
}

// ISO 8601 with the zone's offset: the same moment as the page's own text.
TEST_F(ZoneTest, ISOTimesCarryTheZonesOffset) {
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2023-11-14T22:13:20+00:00"},
      {"XST-5:30", "2023-11-15T03:43:20+05:30"},
      {"XST3:45", "2023-11-14T18:28:20-03:45"},
  };
  for (const auto& [zone, text] : cases) {
    useZone(zone);
    EXPECT_EQ(formatISOTime(kMoment), text) << zone;
  }
  EXPECT_EQ(formatISOTime(0), "");
  EXPECT_EQ(formatISOTime(-1), "");
}

// Times are worked out from a remembered offset per hour; they must match the C library's own
// answer on both sides of daylight-saving changes, including ones at half past an hour, and
// follow a change of zone at once.
TEST_F(ZoneTest, TimesMatchTheLibraryAcrossDaylightSavingChanges) {
  const char* zones[] = {"XST5XDT,M3.2.0,M11.1.0", "XST-10:30XDT-11,M10.1.0/2,M4.1.0/2:30",
                         "UTC0"};
  for (const char* zone : zones) {
    useZone(zone);
    for (int64_t t = 1'672'531'200; t < 1'704'067'200; t += 1'799) {  // all of 2023
      std::time_t when = static_cast<std::time_t>(t);
      std::tm tm{};
      ASSERT_NE(localtime_r(&when, &tm), nullptr);
      char want[32];
      std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &tm);
      ASSERT_EQ(formatPageTime(t), want) << zone << " at " << t;
    }
  }
  useZone("XST-8");
  EXPECT_EQ(formatUnixMinute(kMoment), "2023-11-15 06:13");
  useZone("XST-9");
  EXPECT_EQ(formatUnixMinute(kMoment), "2023-11-15 07:13");
}

}  // namespace
}  // namespace nb
