// Which uploaded icons pass: formats, sizes, SVG and the byte limit.
#include <gtest/gtest.h>

#include "site/logo/favicon.h"
#include "tests/src/platform/image/image_bytes.h"

namespace nb {
namespace {

namespace ib = image_bytes;

TEST(FaviconImage, AcceptsAndRefusesByFormatAndSize) {
  // Expected when the bytes match no accepted format, or when "<svg" occurs in them in either
  // case, even after a valid PNG.
  const std::string kFormat = "仅支持 ICO、PNG、JPG、GIF、WEBP 格式的图标（不支持 SVG）";
  // Expected when the format is recognised but no size can be read, as with a PNG cut after 12
  // bytes.
  const std::string kNoSize = "无法识别图标尺寸，请使用 ICO、PNG、JPG、GIF 或 WEBP";
  struct Case {
    const char* name;
    std::string bytes;
    // The exact message, or empty when the icon must pass. In an ICO entry a size byte of 0 means
    // 256, so {0, 0} is still within the limit. The short ICO is cut at 30 bytes, while a 6-byte
    // header and two 16-byte entries need 38.
    std::string error;
  } cases[] = {
      {"png 16", ib::png(16, 16), ""},
      {"png 15x16", ib::png(15, 16), "图标尺寸过小（至少 16×16 像素，当前 15×16）"},
      {"png 256", ib::png(256, 256), ""},
      {"png 257x100", ib::png(257, 100), "图标尺寸过大（最大 256×256 像素，当前 257×100）"},
      {"jpeg", ib::jpeg(32, 32), ""},
      {"gif", ib::gif(64, 32), ""},
      {"ico 16 + 256", ib::ico({{16, 16}, {0, 0}}), ""},
      {"ico no entries", ib::ico({}), "无效的 ICO 文件"},
      {"ico 33 entries", ib::ico(std::vector<std::pair<uint8_t, uint8_t>>(33, {16, 16})),
       "无效的 ICO 文件"},
      {"ico short", ib::ico({{16, 16}, {32, 32}}).substr(0, 30), "无效的 ICO 文件"},
      {"webp extended 32", ib::webpExtended(32, 32), ""},
      {"webp extended 512", ib::webpExtended(512, 32),
       "图标尺寸过大（最大 256×256 像素，当前 512×32）"},
      {"webp without VP8X", ib::webpLossy(32, 32), kNoSize},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\"/>", kFormat},
      {"png with <svg", ib::png(16, 16) + "<SVG>", kFormat},
      {"text", "hello world", kFormat},
      {"empty", "", "上传文件为空"},
      {"png header cut", ib::png(16, 16).substr(0, 12), kNoSize},
  };
  for (const Case& c : cases) {
    Error err = ValidateFaviconImage(c.bytes);
    // A successful check returns an error that tests false, which is compared here as an empty
    // message.
    EXPECT_EQ(err ? err.message() : "", c.error) << c.name;
  }
}

TEST(FaviconImage, ByteLimitIsInclusive) {
  std::string at_limit = ib::png(32, 32);
  // The padding goes after the image data, so the header still reads as 32 by 32 and the length is
  // all that changes.
  at_limit.resize(kMaxFaviconBytes, '\0');
  EXPECT_FALSE(ValidateFaviconImage(at_limit));
  at_limit.push_back('\0');
  EXPECT_EQ(ValidateFaviconImage(at_limit).message(), "图标文件不能超过 128 KB");
}

TEST(FaviconImage, ExtensionsAndContentTypes) {
  EXPECT_EQ(DetectFaviconExtension(ib::png(1, 1)), ".png");
  EXPECT_EQ(DetectFaviconExtension(ib::jpeg(1, 1)), ".jpg");
  EXPECT_EQ(DetectFaviconExtension(ib::webpLossy(1, 1)), ".webp");
  // Bytes that match no format get .ico as the fallback.
  EXPECT_EQ(DetectFaviconExtension("xyz"), ".ico");
  // The first two bytes of a JPEG are not enough to be taken for an icon.
  EXPECT_FALSE(IsFaviconBytes("\xFF\xD8"));
  EXPECT_EQ(FaviconMIMEForPath("/cache/favicon/a.JPEG"), "image/jpeg");
  EXPECT_EQ(FaviconMIMEForPath("/cache/favicon/a.ico"), "image/x-icon");
}

}  // namespace
}  // namespace nb
