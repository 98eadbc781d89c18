#pragma once
// Reads the site's image captcha the way a person would, from the picture: the glyph cells are
// compared with the site's own glyph table. Used by the journey tests and by the captcha reader
// that the browser tests call.
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/captcha/captcha.h"
#include "accounts/captcha/captcha_image.h"
#include "platform/crypto/base64.h"

namespace nb::testing {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  // Glyph ink is opaque and dark; the background is opaque and light, noise is translucent.
  bool ink(int x, int y) const {
    const uint8_t* p = at(x, y);
    return p[3] == 255 && (3 * p[0] + 6 * p[1] + p[2]) / 10 <= 140;
  }
};

inline std::optional<Picture> decodePNG(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

// The characters of a captcha picture: cells 26 pixels wide, glyphs of 5×7 blocks of 4 pixels
// with a vertical jitter found from the topmost ink of each cell.
inline std::string readCaptchaPicture(const Picture& picture) {
  int n = 0;
  for (int k = 4; k <= 6; ++k) {
    if (captchaWidth(k) == picture.width) n = k;
  }
  if (n == 0) return "";
  const int left = (picture.width + 6 - 26 * n) / 2;
  std::string code;
  for (int i = 0; i < n; ++i) {
    const int x0 = left + 26 * i;
    int top = -1;
    for (int y = 0; y < picture.height && top < 0; ++y) {
      for (int x = x0; x < x0 + 20 && x < picture.width; ++x) {
        if (picture.ink(x, y)) {
          top = y;
          break;
        }
      }
    }
    if (top < 0) return "";
    char found = 0;
    for (char c : kCaptchaAlphabet) {
      const auto* rows = captchaGlyph(c);
      bool same = rows != nullptr;
      for (int j = 0; same && j < kGlyphRows; ++j) {
        for (int col = 0; same && col < kGlyphColumns; ++col) {
          const int x = x0 + 4 * col + 1;
          const int y = top + 4 * j + 1;
          const bool want = (*rows)[j][col] == '1';
          same = y < picture.height && picture.ink(x, y) == want;
        }
      }
      if (same) found = c;
    }
    if (found == 0) return "";
    code += found;
  }
  return code;
}

// The characters of a "data:image/png;base64,..." captcha address; "" when unreadable.
inline std::string readCaptchaDataURI(const std::string& uri) {
  const std::string prefix = "data:image/png;base64,";
  if (uri.rfind(prefix, 0) != 0) return "";
  std::optional<std::string> png = crypto::base64Decode(uri.substr(prefix.size()));
  std::optional<Picture> picture = png ? decodePNG(*png) : std::nullopt;
  return picture ? readCaptchaPicture(*picture) : "";
}

}  // namespace nb::testing
