/*
 * Encodes a Raster to PNG in memory through libpng's simplified API, turning a libpng failure into
 * an Error that carries its message.
 */
#include <fmt/format.h>
#include <png.h>

#include "accounts/captcha/captcha_image.h"

namespace nb {

Result<std::string> encodePNG(const Raster& raster) {
  // Zeroed first because libpng expects a null opaque pointer and clear flags.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(raster.width());
  image.height = static_cast<png_uint_32>(raster.height());
  image.format = PNG_FORMAT_RGBA;

  // The first call only measures; the second writes into a buffer of that size.
  png_alloc_size_t size = 0;
  // A row stride of 0 means tightly packed rows, which is how Raster stores them.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, raster.bytes().data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return Error(fmt::format("png encode: {}", message));
  }
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, raster.bytes().data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return Error(fmt::format("png encode: {}", message));
  }
  png.resize(size);
  return png;
}

}  // namespace nb
