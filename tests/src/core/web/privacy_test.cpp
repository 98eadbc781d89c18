/*
 * Pins down how personal values are shortened for display and wrapped in HTML that holds both the
 * masked and the full text. The lower-level masks are tested first, then the choice of mask by
 * kind, then the fragment built from them. The last test covers turning typed values into the
 * string that gets masked.
 */
#include "core/web/privacy.h"

#include <gtest/gtest.h>

namespace nb {
namespace {

TEST(MaskTest, MaskLeft) {
  EXPECT_EQ(maskLeft("alice", 1), "a****");
  // Keeping as many characters as the text has would reveal all of it, so everything is starred
  // instead.
  EXPECT_EQ(maskLeft("al", 2), "**");
  EXPECT_EQ(maskLeft("", 1), "");
  EXPECT_EQ(maskLeft("张三丰", 1), "张**");
  EXPECT_EQ(maskLeft(" a ", 1), " **");  // not trimmed
}

TEST(MaskTest, MaskText) {
  struct Case {
    const char* in;
    const char* want;
  };
  // From three characters on there are always three stars, so the result hides the real length.
  // Three or four characters keep the first and last; five or more keep the first two and the
  // last, as "alice" gives "al***e".
  for (const Case& c :
       {Case{"", ""}, Case{"   ", ""}, Case{"a", "*"}, Case{"张三", "张*"}, Case{"bob", "b***b"},
        Case{"abcd", "a***d"}, Case{"alice", "al***e"}, Case{" 张三丰李四 ", "张三***四"}}) {
    EXPECT_EQ(MaskText(c.in), c.want) << c.in;
    EXPECT_EQ(MaskUsername(c.in), c.want) << c.in;
  }
}

TEST(MaskTest, MaskEmail) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : {Case{"alice@example.com", "a****@example.com"}, Case{" a@b.c ", "*@b.c"},
                        Case{"no-at-sign", "no***n"}, Case{"@example.com", "@e***m"},
                        Case{"a@b@example.com", "a**@example.com"}, Case{"", ""}}) {
    EXPECT_EQ(MaskEmail(c.in), c.want) << c.in;
  }
}

TEST(MaskTest, MaskIP) {
  struct Case {
    const char* in;
    const char* want;
  };
  // IPv4 keeps the outer two numbers, also behind a "::ffff:" prefix. A value that is neither form
  // keeps its first character: "10.0.1" has six, hence five stars.
  for (const Case& c : {Case{"203.0.113.7", "203.***.***.7"}, Case{"2001:db8::1", "2001:db8:****"},
                        Case{"::1", "::****"}, Case{"::ffff:192.0.2.1", "::ffff:192.***.***.1"},
                        Case{"10.0.1", "1*****"}, Case{"", ""}, Case{" 1.2.3.4 ", "1.***.***.4"}}) {
    EXPECT_EQ(MaskIP(c.in), c.want) << c.in;
  }
}

TEST(MaskTest, MaskByKindComparesExactly) {
  EXPECT_EQ(maskByKind("email", "alice@x.io"), "a****@x.io");
  EXPECT_EQ(maskByKind("ip", "203.0.113.7"), "203.***.***.7");
  EXPECT_EQ(maskByKind("username", "alice"), "al***e");
  // The kind is not case-folded here, so "EMAIL" falls back to the plain text mask. PrivacyHTML
  // does normalise it, as the next test shows with " EMAIL ".
  EXPECT_EQ(maskByKind("EMAIL", "alice@x.io"), "al***o");
  EXPECT_EQ(maskByKind("phone", "alice"), "al***e");
}

TEST(PrivacyHTMLTest, Fragment) {
  EXPECT_EQ(PrivacyHTML(" EMAIL ", "alice@example.com"),
            "<span class=\"nc-privacy nc-privacy--email\" data-privacy-kind=\"email\" "
            "tabindex=\"0\" title=\"悬停显示完整\"><span class=\"nc-privacy__mask\">"
            "a****@example.com</span><span class=\"nc-privacy__full\">alice@example.com"
            "</span></span>");
  EXPECT_EQ(PrivacyHTML("", "  "), "");
}

TEST(PrivacyHTMLTest, EscapesKindMaskAndFullText) {
  // The value has eight characters, so its mask is "<b", three stars and the final quote. Masking
  // has to come before escaping, or the cut could land inside an entity.
  const std::string html = PrivacyHTML("x\"><script>", "<b>\"q\"&'");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("nc-privacy--x&#34;&gt;&lt;script&gt;\""), std::string::npos) << html;
  EXPECT_NE(html.find(">&lt;b***&#39;</span>"), std::string::npos) << html;
  EXPECT_NE(html.find(">&lt;b&gt;&#34;q&#34;&amp;&#39;</span>"), std::string::npos) << html;
  EXPECT_NE(PrivacyHTML("", "bob").find("nc-privacy--text"), std::string::npos);
}

TEST(PrivacyStringTest, ValueKinds) {
  EXPECT_EQ(privacyString(Value()), "");
  EXPECT_EQ(privacyString(Value(" text ")), " text ");
  EXPECT_EQ(privacyString(Value(int64_t{12345})), "12345");
  // This is the largest uint64, which would turn negative if it went through a signed type.
  EXPECT_EQ(privacyString(Value(uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(privacyString(Value(true)), "true");
  EXPECT_EQ(privacyString(Value::binary({'a', 'b'})), "ab");
  EXPECT_EQ(Privacy("ip", Value("203.0.113.7")).find("203.***.***.7") != std::string::npos, true);
  EXPECT_EQ(Privacy("ip", Value()), "");
}

}  // namespace
}  // namespace nb
