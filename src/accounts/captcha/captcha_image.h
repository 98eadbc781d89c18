#pragma once
// Drawing the captcha picture: an RGBA raster, the glyph table, the random colours and lines,
// and the PNG encoder. Nothing here touches shared state.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/captcha/captcha_random.h"
#include "platform/base/error.h"

namespace nb {

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  bool operator==(const Rgba&) const = default;
};

// 8-bit RGBA pixels, row by row; every pixel starts fully transparent.
class Raster {
 public:
  Raster(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<uint8_t>& bytes() const { return pixels_; }

  Rgba at(int x, int y) const;
  // Overwrites the pixel (no blending); pixels outside the image are ignored.
  void set(int x, int y, Rgba color);
  void fill(Rgba color);

 private:
  int width_;
  int height_;
  std::vector<uint8_t> pixels_;
};

inline constexpr int kCaptchaHeight = 48;
inline constexpr int kGlyphRows = 7;
inline constexpr int kGlyphColumns = 5;

// Width of the picture for a code of n characters: 26·n + 14, at least 120.
int captchaWidth(int n);

// The 7 rows of the character's 5×7 bitmap ('1' = ink), or null when it has none.
const std::array<std::string_view, kGlyphRows>* captchaGlyph(char c);

Rgba randSoftColor(CaptchaRandom& random);
Rgba randColor(CaptchaRandom& random, int luminance_limit);
// Integer Bresenham walk; both end points are drawn.
void drawLine(Raster& raster, int x0, int y0, int x1, int y1, Rgba color);

// Background, dots, lines and glyphs. When the random source fails the picture is unusable:
// check random.failed() afterwards.
Raster drawCaptcha(std::string_view code, CaptchaRandom& random);

// PNG bytes of the raster (colour type RGBA, the encoder's default compression).
Result<std::string> encodePNG(const Raster& raster);

}  // namespace nb
