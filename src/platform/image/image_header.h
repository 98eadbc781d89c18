#pragma once
// Image formats and sizes read from the first bytes of a file, without decoding pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nb::image {

struct Size {
  int64_t width = 0;
  int64_t height = 0;
};

// The content type that the standard sniffing rules give for the leading image bytes
// ("image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp", "image/x-icon"), or ""
// when the bytes start no image that the rules know.
std::string sniffImageType(std::string_view bytes);

// Sizes from the headers of one format each; nothing when the header is short or malformed.
std::optional<Size> pngSize(std::string_view bytes);
std::optional<Size> jpegSize(std::string_view bytes);  // first frame header (SOFn)
std::optional<Size> gifSize(std::string_view bytes);   // logical screen
// Canvas of an extended WebP: the first "VP8X" chunk anywhere in the data.
std::optional<Size> webpExtendedSize(std::string_view bytes);
// Any WebP: extended (VP8X), simple lossy (VP8) or simple lossless (VP8L) as its first chunk.
std::optional<Size> webpSize(std::string_view bytes);
// The largest width and the largest height over an icon directory of 1 to 32 entries
// (a 0 byte in an entry means 256).
std::optional<Size> icoSize(std::string_view bytes);

// pngSize, jpegSize or gifSize, whichever matches the signature.
std::optional<Size> pngJpegGifSize(std::string_view bytes);

}  // namespace nb::image
