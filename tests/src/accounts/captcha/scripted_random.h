#pragma once
// Test helpers: a byte source that plays back chosen 32-bit words, and a PNG decoder.
#include <png.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/captcha/captcha_random.h"

namespace nb::testing {

// Plays back `words` (one draw each while no word is redrawn), then zeros for ever. With
// `fail` it reports a broken source instead.
inline CaptchaRandom scriptedRandom(std::vector<uint32_t> words, bool fail = false) {
  auto queue = std::make_shared<std::deque<uint32_t>>(words.begin(), words.end());
  return CaptchaRandom([queue, fail](size_t n) -> Result<std::string> {
    if (fail) return Error("random source: broken");
    std::string bytes;
    while (bytes.size() + 4 <= n) {
      uint32_t word = 0;
      if (!queue->empty()) {
        word = queue->front();
        queue->pop_front();
      }
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(word >> shift));
    }
    return bytes;
  });
}

struct DecodedPNG {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* pixel(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// Decodes with libpng into 8-bit RGBA; nullopt when libpng refuses the bytes.
inline std::optional<DecodedPNG> decodePNG(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  DecodedPNG out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace nb::testing
