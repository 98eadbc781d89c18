#include "core/web/slug.h"

#include <gtest/gtest.h>

#include <string>

namespace nb {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SlugifyTest, Cases) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"Hello, World!", "hello-world"},
      {" -- A & B -- ", "a-b"},
      {"__init__", "init"},
      {"!!!???", "post"},
      {"", "post"},
      {"a!-b", "a-b"},  // dropped punctuation keeps the separator flag
      {"a!!b", "ab"},
      {"a\u3000b_c", "a-b-c"},  // ideographic space and underscore separate
      {"a\tb", "ab"},           // other white space is dropped
      {"Crème Brûlée", "crème-brûlée"},
      {"Straße ＡＢ１２", "straße-ａｂ１２"},  // full-width letters lower-cased, digits kept
      {"e\u0301", "e"},                        // combining mark dropped
      {"C# and C++", "c-and-c"},
      {"中文 标题", "中文-标题"},
      {"ÀÉÎ", "àéî"},
  };
  for (const Case& c : cases) EXPECT_EQ(Slugify(c.text), c.want) << c.text;
}

TEST(SlugifyTest, LengthLimits) {
  // 60 ideographs: 48 would be 144 bytes, so 32 (96 bytes) remain.
  EXPECT_EQ(Slugify(repeat("汉", 60)), repeat("汉", 32));
  // 60 ASCII letters: cut to 48.
  EXPECT_EQ(Slugify(repeat("a", 60)), repeat("a", 48));
  // A cut that ends on a separator trims it.
  EXPECT_EQ(Slugify(repeat("a", 47) + " bcd"), repeat("a", 47));
  // Byte trimming that leaves a trailing hyphen trims it too.
  EXPECT_EQ(Slugify(repeat("a", 30) + " " + repeat("汉", 30)),
            repeat("a", 30) + "-" + repeat("汉", 17));
  // Dropping characters for the byte limit can expose a hyphen, which is trimmed.
  EXPECT_EQ(Slugify(repeat("汉", 32) + " aaa"), repeat("汉", 32));
}

TEST(NormalizePostSlugTest, AuthorSlugElseTitle) {
  EXPECT_EQ(NormalizePostSlug("   ", "My Post"), "my-post");
  EXPECT_EQ(NormalizePostSlug(" Custom Slug ", "My Post"), "custom-slug");
  EXPECT_EQ(NormalizePostSlug("", ""), "post");
  EXPECT_EQ(NormalizePostSlug("!!!", "My Post"), "post");
}

TEST(PublicPathTest, Cases) {
  EXPECT_EQ(TopicPath(42, "/hello world/"), "/topic/42/hello%20world");
  EXPECT_EQ(TopicPath(42, ""), "/topic/42");
  EXPECT_EQ(TopicPath(42, "///"), "/topic/42");
  EXPECT_EQ(TopicPath(-1, "x"), "/topic/-1/x");
  EXPECT_EQ(TagPath("c#"), "/tag/c%23");
  EXPECT_EQ(TagPath(""), "/tag/");
  EXPECT_EQ(BoardPath("a/b"), "/board/a%2Fb");
  EXPECT_EQ(CategoryPath("news?x=1"), "/category/news%3Fx=1");
  EXPECT_EQ(ProfilePath("张三"), "/profile/%E5%BC%A0%E4%B8%89");
  EXPECT_EQ(ProfilePath("a$&+:=@-_.~b,;"), "/profile/a$&+:=@-_.~b%2C%3B");
}

}  // namespace
}  // namespace nb
