// Image sizes and types read from headers, including cut-off and malformed files.
#include "platform/image/image_header.h"

#include <gtest/gtest.h>

#include "tests/src/platform/image/image_bytes.h"

namespace nb::image {
namespace {

namespace ib = image_bytes;

// On an empty optional ASSERT_TRUE returns from this helper only, which avoids the dereference but
// lets the calling test go on.
void expectSize(const std::optional<Size>& size, int64_t w, int64_t h) {
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, w);
  EXPECT_EQ(size->height, h);
}

TEST(ImageHeader, ReadsTheSizeOfEachFormat) {
  expectSize(pngJpegGifSize(ib::png(300, 20)), 300, 20);
  expectSize(pngJpegGifSize(ib::jpeg(640, 480)), 640, 480);
  expectSize(pngJpegGifSize(ib::gif(17, 1000)), 17, 1000);
  expectSize(webpSize(ib::webpExtended(512, 64)), 512, 64);
  expectSize(webpSize(ib::webpLossy(120, 90)), 120, 90);
  expectSize(webpExtendedSize(ib::webpExtended(16, 16)), 16, 16);
  EXPECT_FALSE(webpExtendedSize(ib::webpLossy(120, 90)).has_value());
  // The second entry's zero bytes count as 256, so it beats the 16 by 16 entry.
  expectSize(icoSize(ib::ico({{16, 16}, {0, 0}})), 256, 256);
  // Width and height are maximised separately: 48 comes from the first entry and 64 from the
  // second, so the result matches neither entry.
  expectSize(icoSize(ib::ico({{48, 16}, {32, 64}})), 48, 64);
}

TEST(ImageHeader, RefusesBrokenHeadersAtEveryLength) {
  // Every prefix of a valid file is either refused or read without going past its end.
  for (const std::string& whole : {ib::png(20, 20), ib::jpeg(20, 20), ib::gif(20, 20),
                                   ib::webpExtended(20, 20), ib::webpLossy(20, 20)}) {
    // Results are dropped because some prefixes already hold the whole size; for instance, a PNG's
    // width and height end at byte 24, well before the end of the built file.
    for (size_t n = 0; n < whole.size(); ++n) {
      const std::string cut = whole.substr(0, n);
      (void)pngJpegGifSize(cut);
      (void)webpSize(cut);
      (void)webpExtendedSize(cut);
    }
  }
  // 23 bytes cut off the last byte of the height.
  EXPECT_FALSE(pngJpegGifSize(ib::png(20, 20).substr(0, 23)).has_value());
  EXPECT_FALSE(pngJpegGifSize(ib::png(0, 20)).has_value());
  EXPECT_FALSE(icoSize(ib::ico({})).has_value());
  // The 33 entries are all present and well formed, so the refusal rests on their number.
  EXPECT_FALSE(icoSize(ib::ico(std::vector<std::pair<uint8_t, uint8_t>>(33, {16, 16}))));
  // One entry needs 6 header bytes plus 16, so 21 is one byte short.
  EXPECT_FALSE(icoSize(ib::ico({{16, 16}}).substr(0, 21)).has_value());
  // A JPEG whose segment lengths run in a loop or past the end.
  EXPECT_FALSE(jpegSize(std::string("\xFF\xD8\xFF\xE0\x00\x00", 6)).has_value());
  // The length field claims 65535 bytes while a single byte follows it.
  EXPECT_FALSE(jpegSize(std::string("\xFF\xD8\xFF\xE0\xFF\xFF\x00", 7)).has_value());
}

TEST(ImageHeader, SniffsImageTypesLikeTheStandardRules) {
  EXPECT_EQ(sniffImageType(ib::png(1, 1)), "image/png");
  EXPECT_EQ(sniffImageType(ib::jpeg(1, 1)), "image/jpeg");
  EXPECT_EQ(sniffImageType(ib::gif(1, 1)), "image/gif");
  EXPECT_EQ(sniffImageType(ib::webpLossy(1, 1)), "image/webp");
  EXPECT_EQ(sniffImageType(ib::ico({{16, 16}})), "image/x-icon");
  // Text and empty input give an empty type, not a guess.
  EXPECT_EQ(sniffImageType("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), "");
  EXPECT_EQ(sniffImageType(""), "");
}

}  // namespace
}  // namespace nb::image
