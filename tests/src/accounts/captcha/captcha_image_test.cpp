// Drawing and encoding the captcha picture.
#include "accounts/captcha/captcha_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accounts/captcha/captcha.h"
#include "tests/src/accounts/captcha/scripted_random.h"

namespace nb {
namespace {

using testing::decodePNG;
using testing::scriptedRandom;

TEST(CaptchaImageTest, PictureSizeFollowsCodeLength) {
  struct Case {
    std::string code;
    int width;
  };
  for (const Case& c : std::vector<Case>{{"A", 120},
                                         {"ABC", 120},
                                         {"ABCD", 120},
                                         {"ABCDE", 144},
                                         {"ABCDEF", 170},
                                         {"2345678", 196}}) {
    SCOPED_TRACE(c.code);
    Result<std::string> png = renderCaptchaPNG(c.code);
    ASSERT_TRUE(png.ok()) << png.error().message();
    auto decoded = decodePNG(*png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, 48);
  }
}

TEST(CaptchaImageTest, PngIsRgbaWithAlpha) {
  Result<std::string> png = renderCaptchaPNG("XY7Q");
  ASSERT_TRUE(png.ok());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  EXPECT_NE(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
  EXPECT_NE(image.format & PNG_FORMAT_FLAG_COLOR, 0u);
  png_image_free(&image);
}

TEST(CaptchaImageTest, BackgroundBlueIsHeldAt255) {
  // The three background draws are at their maximum: 254, 254 and 240 + 19, held at 255.
  // Every later draw is 0, so dots and lines land at (0, 0) and the far corner stays background.
  CaptchaRandom random = scriptedRandom({19, 19, 19});
  Raster raster = drawCaptcha("ABCD", random);
  ASSERT_FALSE(random.failed());
  EXPECT_EQ(raster.at(119, 47), (Rgba{254, 254, 255, 255}));
}

TEST(CaptchaImageTest, BackgroundIsOpaqueAndBlueAtLeast240) {
  for (int i = 0; i < 20; ++i) {
    Result<std::string> png = renderCaptchaPNG("ABCD");
    ASSERT_TRUE(png.ok());
    auto decoded = decodePNG(*png);
    ASSERT_TRUE(decoded.has_value());
    // Noise and glyphs cover only part of the picture: the commonest colour is the background.
    std::map<uint32_t, int> counts;
    for (int y = 0; y < decoded->height; ++y) {
      for (int x = 0; x < decoded->width; ++x) {
        const uint8_t* p = decoded->pixel(x, y);
        ++counts[(uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]];
      }
    }
    auto commonest = std::max_element(counts.begin(), counts.end(),
                                      [](auto& a, auto& b) { return a.second < b.second; });
    uint32_t color = commonest->first;
    EXPECT_GE((color >> 8) & 0xff, 240u);
    EXPECT_EQ(color & 0xff, 255u);
  }
}

TEST(CaptchaImageTest, GlyphsStartAtTheCentredMargin) {
  // All draws 0: ink (15, 15, 15), no jitter; the first row of "2" is solid ink, 20 pixels
  // wide and 4 high, starting at the left margin and at y = 8.
  const Rgba ink{15, 15, 15, 255};
  struct Case {
    std::string code;
    int left;
  };
  for (const Case& c : std::vector<Case>{{"2222", 11}, {"22222", 10}, {"222222", 10}}) {
    SCOPED_TRACE(c.code);
    CaptchaRandom random = scriptedRandom({});
    Raster raster = drawCaptcha(c.code, random);
    EXPECT_NE(raster.at(c.left - 1, 8), ink);
    EXPECT_EQ(raster.at(c.left, 8), ink);
    EXPECT_EQ(raster.at(c.left + 19, 11), ink);
    EXPECT_NE(raster.at(c.left + 20, 8), ink);
    EXPECT_NE(raster.at(c.left, 7), ink);
    EXPECT_EQ(raster.at(c.left + 26, 8), ink);  // the next cell
    // Last row of "2": y = 10 + 24 - 2 = 32 to 35.
    EXPECT_EQ(raster.at(c.left, 35), ink);
    EXPECT_NE(raster.at(c.left, 36), ink);
  }
}

TEST(CaptchaImageTest, JitterMovesGlyphDownAtMostToRow39) {
  // Background 3 draws, 90 dots of 6 draws, line count, 3 lines of 8 draws; then the ink
  // colour (3 draws, accepted) and the jitter 4.
  std::vector<uint32_t> words(3 + 90 * 6 + 1 + 3 * 8, 0);
  words.insert(words.end(), {0, 0, 0, 4});
  CaptchaRandom random = scriptedRandom(words);
  Raster raster = drawCaptcha("E", random);
  const Rgba ink{15, 15, 15, 255};
  // "E" is 120 wide for one character: left margin (120 + 6 - 26) / 2 = 50.
  EXPECT_EQ(raster.at(50, 12), ink);  // top row moved from 8 to 12
  EXPECT_NE(raster.at(50, 11), ink);
  EXPECT_EQ(raster.at(50, 39), ink);  // bottom row ends at 39
  EXPECT_NE(raster.at(50, 40), ink);
}

TEST(CaptchaImageTest, CharactersWithoutGlyphAreSkipped) {
  CaptchaRandom random = scriptedRandom({});
  Raster raster = drawCaptcha("I2", random);  // 'I' is not in the alphabet
  const Rgba ink{15, 15, 15, 255};
  // n = 2: left margin (120 + 6 - 52) / 2 = 37; only the second cell carries ink.
  EXPECT_NE(raster.at(37, 8), ink);
  EXPECT_EQ(raster.at(37 + 26, 8), ink);
}

TEST(CaptchaImageTest, DarkColourFallsBackAfterFortyRejections) {
  // 179 draws 194 for every channel: luminance 194 is above 140 every time.
  CaptchaRandom random = scriptedRandom(std::vector<uint32_t>(120, 179));
  EXPECT_EQ(randColor(random, 140), (Rgba{30, 64, 175, 255}));
  EXPECT_EQ(random.uniform(1000), 0);  // exactly 120 draws were taken
}

TEST(CaptchaImageTest, DarkColourAcceptsAtTheLimit) {
  // R 15 + 125 = 140, G 140, B 140: luminance (420 + 840 + 140) / 10 = 140.
  CaptchaRandom random = scriptedRandom({125, 125, 125});
  EXPECT_EQ(randColor(random, 140), (Rgba{140, 140, 140, 255}));
}

TEST(CaptchaImageTest, SoftColourRanges) {
  CaptchaRandom low = scriptedRandom({});
  EXPECT_EQ(randSoftColor(low), (Rgba{80, 80, 80, 60}));
  CaptchaRandom high = scriptedRandom({119, 119, 119, 99});
  EXPECT_EQ(randSoftColor(high), (Rgba{199, 199, 199, 159}));
}

TEST(CaptchaImageTest, LinesFollowBresenhamAndDrawBothEnds) {
  const Rgba ink{1, 2, 3, 4};
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> pixels;
  };
  std::vector<Case> cases = {
      {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 1}, {0, 0}}},
      {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      {3, 3, 3, 3, {{3, 3}}},
      {0, 4, 3, 1, {{0, 4}, {1, 3}, {2, 2}, {3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pixels));
    Raster raster(6, 6);
    drawLine(raster, c.x0, c.y0, c.x1, c.y1, ink);
    int inked = 0;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) inked += raster.at(x, y) == ink;
    }
    EXPECT_EQ(inked, static_cast<int>(c.pixels.size()));
    for (auto [x, y] : c.pixels) EXPECT_EQ(raster.at(x, y), ink) << x << "," << y;
  }
}

TEST(CaptchaImageTest, LinesLeavingThePictureAreClipped) {
  Raster raster(4, 4);
  drawLine(raster, -3, -3, 6, 6, Rgba{9, 9, 9, 9});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(raster.at(i, i), (Rgba{9, 9, 9, 9}));
  EXPECT_EQ(raster.at(0, 1), Rgba{});
}

TEST(CaptchaImageTest, BrokenRandomSourceGivesNoPicture) {
  CaptchaRandom random = scriptedRandom({}, /*fail=*/true);
  Result<std::string> png = renderCaptchaPNG("ABCD", random);
  ASSERT_FALSE(png.ok());
  EXPECT_NE(png.error().message().find("random source"), std::string::npos);
}

TEST(CaptchaRandomTest, WordsAboveTheLastFullRangeAreRedrawn) {
  // For k = 3 the word 0xFFFFFFFF would favour 0; it is skipped and 5 % 3 is used.
  CaptchaRandom random = scriptedRandom({0xFFFFFFFFu, 5});
  EXPECT_EQ(random.uniform(3), 2);
}

}  // namespace
}  // namespace nb
