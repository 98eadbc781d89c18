/*
 * Turns a code into an RGBA picture, with every random choice taken from one CaptchaRandom.
 * drawCaptcha sizes the raster from the code length, then paints background, dots, lines and
 * glyphs in that order. Pixels are overwritten, not blended, so a later layer wins and the glyphs
 * stay whole on top of the noise. Raster ignores writes outside its bounds, which lets the
 * painters skip their own checks.
 */
#include <algorithm>
#include <cstdlib>

#include "accounts/captcha/captcha_image.h"

namespace nb {
namespace {

constexpr int kMinWidth = 120;
// A glyph is 5 columns of 4 pixels, 20 wide, which leaves a gap of 6 before the next cell.
constexpr int kCellWidth = 26;
constexpr int kGlyphScale = 4;
constexpr int kDotCount = 90;
constexpr int kInkLuminanceLimit = 140;
constexpr int kDarkColorAttempts = 40;
// Its weighted brightness is (3*30 + 6*64 + 175) / 10 = 64, well under kInkLuminanceLimit.
constexpr Rgba kFallbackInk{30, 64, 175, 255};

// Clamps before narrowing: a blue of 259 from paintBackground becomes 255, where a bare cast would
// wrap to 3.
uint8_t channel(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

void paintBackground(Raster& raster, CaptchaRandom& random) {
  int r = 235 + random.uniform(20);
  int g = 235 + random.uniform(20);
  int b = 240 + random.uniform(20);
  raster.fill(Rgba{channel(r), channel(g), channel(b), 255});
}

void scatterDots(Raster& raster, CaptchaRandom& random) {
  for (int i = 0; i < kDotCount; ++i) {
    int x = random.uniform(raster.width());
    int y = random.uniform(raster.height());
    raster.set(x, y, randSoftColor(random));
  }
}

void crossLines(Raster& raster, CaptchaRandom& random) {
  int count = 3 + random.uniform(3);
  for (int i = 0; i < count; ++i) {
    int x0 = random.uniform(raster.width());
    int y0 = random.uniform(raster.height());
    int x1 = random.uniform(raster.width());
    int y1 = random.uniform(raster.height());
    drawLine(raster, x0, y0, x1, y1, randSoftColor(random));
  }
}

void paintBlock(Raster& raster, int left, int top, Rgba color) {
  for (int y = top; y < top + kGlyphScale; ++y) {
    for (int x = left; x < left + kGlyphScale; ++x) raster.set(x, y, color);
  }
}

void paintGlyphs(Raster& raster, std::string_view code, CaptchaRandom& random) {
  const int n = static_cast<int>(code.size());
  // The last glyph has no gap after it, so n glyphs span 26n - 6 pixels. Four glyphs span 98 of
  // 120 pixels, which leaves (120 + 6 - 104) / 2 = 11 on each side.
  const int left_margin = (raster.width() + 6 - kCellWidth * n) / 2;
  const int top_margin = (kCaptchaHeight - kGlyphRows * kGlyphScale) / 2;
  for (int i = 0; i < n; ++i) {
    const auto* glyph = captchaGlyph(code[i]);
    // A character without a bitmap leaves its cell blank; the others keep their places.
    if (glyph == nullptr) continue;
    Rgba ink = randColor(random, kInkLuminanceLimit);
    int jitter = random.uniform(5);
    for (int row = 0; row < kGlyphRows; ++row) {
      for (int column = 0; column < kGlyphColumns; ++column) {
        if ((*glyph)[row][column] != '1') continue;
        int x = left_margin + kCellWidth * i + kGlyphScale * column;
        // Jitter 0 to 4 less 2 shifts the whole glyph by -2 to 2, so with a top margin of 10 its
        // 28 rows stay inside the 48.
        int y = top_margin + jitter + kGlyphScale * row - 2;
        paintBlock(raster, x, y, ink);
      }
    }
  }
}

}  // namespace

Raster::Raster(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 4, 0) {}

Rgba Raster::at(int x, int y) const {
  // Outside the image the result is transparent black, the same as an unpainted pixel.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{};
  const uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  return Rgba{p[0], p[1], p[2], p[3]};
}

void Raster::set(int x, int y, Rgba color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* p = &pixels_[(static_cast<size_t>(y) * width_ + x) * 4];
  p[0] = color.r;
  p[1] = color.g;
  p[2] = color.b;
  p[3] = color.a;
}

void Raster::fill(Rgba color) {
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) set(x, y, color);
  }
}

int captchaWidth(int n) { return std::max(kCellWidth * n + 14, kMinWidth); }

Rgba randSoftColor(CaptchaRandom& random) {
  int r = 80 + random.uniform(120);
  int g = 80 + random.uniform(120);
  int b = 80 + random.uniform(120);
  int a = 60 + random.uniform(100);
  return Rgba{channel(r), channel(g), channel(b), channel(a)};
}

// Draws until the weighted brightness fits: (100, 150, 200) gives 140 and passes a limit of 140.
// The attempts are bounded, so a limit that no draw can meet ends in the fallback instead of a
// hang.
Rgba randColor(CaptchaRandom& random, int luminance_limit) {
  for (int attempt = 0; attempt < kDarkColorAttempts; ++attempt) {
    int r = 15 + random.uniform(180);
    int g = 15 + random.uniform(180);
    int b = 15 + random.uniform(180);
    if ((3 * r + 6 * g + b) / 10 <= luminance_limit) {
      return Rgba{channel(r), channel(g), channel(b), 255};
    }
  }
  return kFallbackInk;
}

void drawLine(Raster& raster, int x0, int y0, int x1, int y1, Rgba color) {
  const int dx = std::abs(x1 - x0);
  const int dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int err = dx - dy;
  int x = x0;
  int y = y0;
  while (true) {
    raster.set(x, y, color);
    if (x == x1 && y == y1) return;
    // Both tests must use the error from before this step, since the first changes err. From (0,0)
    // to (3,1) the walk draws (0,0), (1,0), (2,1), (3,1).
    int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

Raster drawCaptcha(std::string_view code, CaptchaRandom& random) {
  Raster raster(captchaWidth(static_cast<int>(code.size())), kCaptchaHeight);
  paintBackground(raster, random);
  scatterDots(raster, random);
  crossLines(raster, random);
  paintGlyphs(raster, code, random);
  return raster;
}

}  // namespace nb
