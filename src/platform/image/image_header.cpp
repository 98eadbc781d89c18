/*
 * Recognises image formats by their leading bytes and reads width and height straight from the
 * headers. The readers share small helpers: hasAt compares signatures within bounds, while byteAt
 * and the functions built on it assemble integers in either byte order without checking bounds.
 * Each size function therefore proves that the data is long enough before it reads a field, and
 * answers nothing when it is not.
 */
#include "platform/image/image_header.h"

#include <algorithm>

namespace nb::image {
namespace {

// Goes through unsigned char because char may be signed, in which case 0xFF would widen to
// 0xFFFFFFFF and spoil the shifts and comparisons.
uint32_t byteAt(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }

uint32_t le16(std::string_view b, size_t i) { return byteAt(b, i) | byteAt(b, i + 1) << 8; }
uint32_t be16(std::string_view b, size_t i) { return byteAt(b, i) << 8 | byteAt(b, i + 1); }
uint32_t le24(std::string_view b, size_t i) { return le16(b, i) | byteAt(b, i + 2) << 16; }
uint32_t be32(std::string_view b, size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }

// The length test comes first, since substr throws when at lies past the end.
bool hasAt(std::string_view b, size_t at, std::string_view sig) {
  return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
}

bool isRIFFWebP(std::string_view b) { return hasAt(b, 0, "RIFF") && hasAt(b, 8, "WEBP"); }

std::optional<Size> positive(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  return Size{w, h};
}

// Start-of-frame markers carry the size; C4 (DHT), C8 (JPG) and CC (DAC) share the range.
bool isStartOfFrame(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::string sniffImageType(std::string_view b) {
  // The explicit length 4 is needed because these signatures contain zero bytes, at which a plain
  // literal would end.
  if (hasAt(b, 0, std::string_view("\x00\x00\x01\x00", 4)) ||
      hasAt(b, 0, std::string_view("\x00\x00\x02\x00", 4))) {
    return "image/x-icon";
  }
  if (hasAt(b, 0, "BM")) return "image/bmp";
  if (hasAt(b, 0, "GIF87a") || hasAt(b, 0, "GIF89a")) return "image/gif";
  if (hasAt(b, 0, "RIFF") && hasAt(b, 8, "WEBPVP")) return "image/webp";
  if (hasAt(b, 0, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (hasAt(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  return "";
}

std::optional<Size> pngSize(std::string_view b) {
  if (!hasAt(b, 0, "\x89PNG\x0D\x0A\x1A\x0A") || !hasAt(b, 12, "IHDR") || b.size() < 24) {
    return std::nullopt;
  }
  // The 8-byte signature, a 4-byte chunk length and "IHDR" put the width at 16 and the height at
  // 20, hence the minimum of 24 bytes.
  const uint32_t w = be32(b, 16), h = be32(b, 20);
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
  return positive(w, h);
}

// Walks the marker segments until the first frame header. After FF D8, the bytes FF E0 00 10 move
// i from 2 to 4, give a length of 16 and lead to the next marker at 20. A segment that runs past
// the data ends the loop with no size.
std::optional<Size> jpegSize(std::string_view b) {
  if (!hasAt(b, 0, "\xFF\xD8")) return std::nullopt;
  size_t i = 2;
  while (i + 1 < b.size()) {
    if (byteAt(b, i) != 0xFF) return std::nullopt;
    const uint32_t marker = byteAt(b, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length field
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before a frame
    if (i + 2 > b.size()) return std::nullopt;
    const uint32_t length = be16(b, i);
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    if (isStartOfFrame(marker)) {
      if (i + 7 > b.size()) return std::nullopt;
      // After the length come one precision byte, the height and then the width, so the height is
      // read at i + 3 and the width at i + 5.
      return positive(be16(b, i + 5), be16(b, i + 3));
    }
    i += length;
  }
  return std::nullopt;
}

std::optional<Size> gifSize(std::string_view b) {
  if (!(hasAt(b, 0, "GIF87a") || hasAt(b, 0, "GIF89a")) || b.size() < 10) return std::nullopt;
  return positive(le16(b, 6), le16(b, 8));
}

std::optional<Size> webpExtendedSize(std::string_view b) {
  if (b.size() < 30 || !isRIFFWebP(b)) return std::nullopt;
  const size_t at = b.find("VP8X");
  // 18 bytes are the 8-byte chunk header plus a 10-byte payload: four bytes of flags and reserved
  // space, then two 24-bit sizes.
  if (at == std::string_view::npos || b.size() - at < 18) return std::nullopt;
  const size_t payload = at + 8;
  // The file stores each side minus one, so the bytes 1F 03 00 (799) mean 800 and a zero size
  // cannot occur.
  return Size{int64_t{1} + le24(b, payload + 4), int64_t{1} + le24(b, payload + 7)};
}

std::optional<Size> webpSize(std::string_view b) {
  if (!isRIFFWebP(b)) return std::nullopt;
  if (hasAt(b, 12, "VP8X")) return webpExtendedSize(b);
  if (hasAt(b, 12, "VP8 ")) {
    // Frame tag (3 bytes), start code 9D 01 2A, then 14-bit width and height.
    if (b.size() < 30 || !hasAt(b, 23, "\x9D\x01\x2A")) return std::nullopt;
    // The upper two bits of each field are a scaling hint and not part of the size.
    return positive(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  if (hasAt(b, 12, "VP8L")) {
    if (b.size() < 25 || byteAt(b, 20) != 0x2F) return std::nullopt;
    // Width minus one fills the low 14 bits and height minus one the next 14: 100 by 50 is stored
    // as 99 | 49 << 14.
    const uint32_t bits = le16(b, 21) | le16(b, 23) << 16;
    return Size{int64_t{1} + (bits & 0x3FFF), int64_t{1} + ((bits >> 14) & 0x3FFF)};
  }
  return std::nullopt;
}

std::optional<Size> icoSize(std::string_view b) {
  if (b.size() < 6 || !hasAt(b, 0, std::string_view("\x00\x00\x01\x00", 4))) return std::nullopt;
  const uint32_t count = le16(b, 4);
  if (count < 1 || count > 32 || b.size() < 6 + 16 * size_t{count}) return std::nullopt;
  Size size;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t{i};
    const int64_t w = byteAt(b, entry) == 0 ? 256 : byteAt(b, entry);
    const int64_t h = byteAt(b, entry + 1) == 0 ? 256 : byteAt(b, entry + 1);
    // The two maxima are independent, so entries of 16x32 and 32x16 give 32x32, a size that no
    // single entry has.
    size.width = std::max(size.width, w);
    size.height = std::max(size.height, h);
  }
  return size;
}

// The three signatures exclude one another, so the order of the attempts does not change the
// result.
std::optional<Size> pngJpegGifSize(std::string_view b) {
  if (auto s = pngSize(b)) return s;
  if (auto s = jpegSize(b)) return s;
  return gifSize(b);
}

}  // namespace nb::image
