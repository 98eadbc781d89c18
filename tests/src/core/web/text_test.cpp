/*
 * Covers the text helpers for trimming, lower-casing, counting and cutting UTF-8, and HTML
 * escaping. The inputs mix ASCII, multi-byte characters and malformed bytes, since the helpers
 * must give a defined result for each.
 */
#include "core/web/text.h"

#include <gtest/gtest.h>

namespace nb {
namespace {

TEST(TextTest, TrimVariants) {
  EXPECT_EQ(trim(" \t\r\n a b \f\v"), "a b");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\u3000a\u3000"), "\u3000a\u3000");  // ASCII only
  EXPECT_EQ(trimSpace("\u3000\u00a0 a b\u2003\n"), "a b");
  EXPECT_EQ(trimSpace("\u3000"), "");
  EXPECT_EQ(trimSpace("张三"), "张三");
  // A malformed byte at either end is not white space and stays.
  EXPECT_EQ(trimSpace(" \xff "), "\xff");
  // After the stray byte comes a whole U+3000, which is trimmed. Scanning from the end must not
  // take the stray \x80 for part of it.
  EXPECT_EQ(trimSpace(" \x80\xe3\x80\x80"), "\x80");
}

TEST(TextTest, LowerCasing) {
  EXPECT_EQ(toLower("AbC-ÄÖ"), "abc-ÄÖ");
  EXPECT_EQ(toLowerUnicode("AbC-ÄÖ ΣΑ"), "abc-äö σα");
  // The Unicode version replaces a malformed byte with U+FFFD.
  EXPECT_EQ(toLowerUnicode("a\xffz"), "a\uFFFDz");
}

TEST(TextTest, Utf8LengthCountsCodePointsAndBadBytes) {
  struct Case {
    const char* text;
    size_t length;
  };
  // Each byte that is not part of a valid sequence counts as one, so the three bytes of an encoded
  // surrogate give 3.
  for (const Case& c : {Case{"", 0}, Case{"abc", 3}, Case{"密码", 2}, Case{"a😀b", 3},
                        Case{"\xff\xfe", 2}, Case{"\xe5\xaf", 2},  // cut-off sequence
                        Case{"\xc0\x80", 2},                       // overlong NUL
                        Case{"\xed\xa0\x80", 3}}) {                // surrogate
    EXPECT_EQ(utf8Length(c.text), c.length) << c.text;
  }
}

TEST(TextTest, Utf8TruncateKeepsWholeCharacters) {
  EXPECT_EQ(utf8Truncate("密码安全", 2), "密码");
  EXPECT_EQ(utf8Truncate("a😀b", 2), "a😀");
  EXPECT_EQ(utf8Truncate("abc", 10), "abc");
  EXPECT_EQ(utf8Truncate("abc", 0), "");
}

TEST(TextTest, HtmlEscapeUsesNumericQuotes) {
  EXPECT_EQ(htmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(htmlEscape("plain 文本"), "plain 文本");
}

}  // namespace
}  // namespace nb
