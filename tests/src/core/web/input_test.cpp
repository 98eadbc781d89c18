#include "core/web/input.h"
#include "core/web/single_line.h"

#include <gtest/gtest.h>

#include <string>

namespace nb {
namespace {

TEST(InputTest, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"张三 ünïcode 😀", true},
      {"\xff", false},                  // never a lead byte
      {"\xc0\xaf", false},              // overlong '/'
      {"\xe0\x80\xaf", false},          // overlong, three bytes
      {"\xed\xa0\x80", false},          // UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"abc\xe4\xb8", false},           // cut in the middle of a character
      {"\x80tail", false},              // stray continuation byte
      {std::string("nul\0inside", 10), true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

TEST(InputTest, ControlCharactersInOneLineAndManyLineText) {
  struct Case {
    std::string text;
    bool single_line, multi_line;
  };
  const Case cases[] = {
      {"plain 张三 😀", true, true},
      {"tab\there", false, true},
      {"two\r\nlines", false, true},
      {"para\u2029graph", false, true},
      {std::string("nul\0inside", 10), false, false},
      {"esc\x1b[0m", false, false},
      {"del\x7f", false, false},
      {"c1 \u0085 next line", false, false},
      {"\xff", false, false},
      // Bidirectional marks and embeddings reorder what a one-line field shows.
      {"\u202Eorp_arim", false, true},
      {"a\u202Ab\u202Bc\u202Cd\u202De", false, true},
      {"\u2066x\u2069", false, true},
      {"\u2067x", false, true},
      {"\u2068x", false, true},
      {"mark\u200E", false, true},
      {"mark\u200F", false, true},
      {"\u200D\u2065\u206A zero width joiner and neighbours", true, true},
      {"עברית and العربية", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSingleLineText(c.text), c.single_line) << c.text;
    EXPECT_EQ(isMultiLineText(c.text), c.multi_line) << c.text;
  }
}

TEST(InputTest, IdsFitTheirColumn) {
  EXPECT_EQ(parseID("1"), 1);
  EXPECT_EQ(parseID("2147483647"), 2147483647);
  EXPECT_EQ(parseID("0042"), 42);
  for (const char* bad : {"", "0", "-1", "+1", " 1", "1 ", "1e3", "0x10", "2147483648",
                          "4294967296", "9223372036854775807", "99999999999999999999", "١"}) {
    EXPECT_FALSE(parseID(bad).has_value()) << bad;
  }
  EXPECT_EQ(parseID("9223372036854775807", kMaxBigID), kMaxBigID);
  EXPECT_FALSE(parseID("9223372036854775808", kMaxBigID).has_value());
}

}  // namespace
}  // namespace nb
