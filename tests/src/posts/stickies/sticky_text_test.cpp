// The pure helpers: end labels, the settings clamp, list excerpts and cover images.
#include <gtest/gtest.h>

#include "core/web/clock.h"
#include "posts/stickies/list_excerpt.h"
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

TEST(PlainExcerpt, StripsMarkupAndCuts) {
  const struct {
    std::string body;
    size_t max;
    std::string excerpt;
  } cases[] = {
      {"", 110, ""},
      {"   \n ", 110, ""},
      {"<p>Hello <b>world</b></p>", 110, "Hello world"},
      {"# Title\n\n**bold** and __under__ ~~gone~~ `code`", 110, "Title bold and under gone code"},
      {"see [link](http://x.test) !", 110, "see link http://x.test"},
      {"a\u3000\u00a0b\t\tc", 110, "a b c"},
      {"一二三四五", 3, "一二三…"},
      {"abc", 3, "abc"},
      {"<a\nhref='x'>multi\nline</a>", 110, "multi line"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainExcerpt(c.body, c.max), c.excerpt) << c.body;
}

TEST(FirstBodyImage, FirstSafeImageWins) {
  const struct {
    std::string body;
    std::string cover;
  } cases[] = {
      {"no images", ""},
      {"<p><IMG class=x\nSRC=\"https://img.test/a.png\"></p>", "https://img.test/a.png"},
      {"<img src='/attach/2024/a.png'>", "/attach/2024/a.png"},
      {"<img src=\"https://img.test/a.png?x=1&amp;y=2\">", "https://img.test/a.png?x=1&y=2"},
      {"text ![alt](https://img.test/m.jpg \"t\")", "https://img.test/m.jpg"},
      // An unsafe HTML image gives way to the Markdown one.
      {"<img src=\"javascript:alert(1)\"> ![a](https://img.test/ok.png)",
       "https://img.test/ok.png"},
      {"![a](javascript:alert(1))", ""},
      {"<img src=\"https://user:pw@img.test/a.png\">", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstBodyImageURLScoped(c.body, "post", 1), c.cover) << c.body;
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
