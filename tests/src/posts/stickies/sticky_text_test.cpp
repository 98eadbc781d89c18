// The pure helpers: end labels and the settings clamp.
#include <gtest/gtest.h>

#include "core/web/clock.h"
#include "posts/stickies/stickies.h"

namespace nb {
namespace {

constexpr int64_t kNow = 1'700'000'000;

TEST(FormatStickyUntil, LabelsByTimeLeft) {
  setClockForTesting([] { return kNow; });
  const struct {
    int64_t until;
    std::string label;
  } cases[] = {
      {0, "永久"},
      {-5, "永久"},
      {kNow, "已到期"},
      {kNow - 1, "已到期"},
      {kNow + 1800, "0 小时内到期"},
      {kNow + 47 * 3600, "47 小时内到期"},
      {kNow + 48 * 3600, "2 天后到期"},
      {kNow + 71 * 3600, "2 天后到期"},
      {kNow + 72 * 3600, "3 天后到期"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatStickyUntil(c.until), c.label) << c.until;
  setClockForTesting(nullptr);
}

TEST(ClampStickySetting, ConsoleRules) {
  const struct {
    const char* text;
    int64_t fallback, minimum, maximum;
    const char* stored;
  } cases[] = {
      {"0", 168, 1, 8760, "168"},    {"9000", 168, 1, 8760, "8760"}, {" 12 ", 168, 1, 8760, "12"},
      {"word", 168, 1, 8760, "168"}, {"", 168, 1, 8760, "168"},      {"-1", 0, 0, 9999, "0"},
      {"12345", 0, 0, 9999, "9999"}, {"3", 0, 0, 9999, "3"},         {"1.5", 0, 0, 9999, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clampStickySetting(c.text, c.fallback, c.minimum, c.maximum), c.stored) << c.text;
  }
}

}  // namespace
}  // namespace nb

namespace nb {
namespace {

// The task waits 20 seconds before its first run; dropping its handle must still stop it at
// once, without a crash.
TEST(StickyExpireWorker, StopsAtOnceWhenItsHandleGoes) {
  App app(std::make_shared<Config>());
  auto task = StartStickyExpireWorker(app);
  task.reset();
}

}  // namespace
}  // namespace nb
