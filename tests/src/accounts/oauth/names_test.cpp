// User names and display names made from the provider's claims.
#include "accounts/oauth/names.h"

#include <gtest/gtest.h>

#include <string>

namespace nb {
namespace {

// Pins the character-level rules that turn a provider's claims into user names, display names and
// placeholder passwords. Fixed inputs have exact expected outputs. Where the result is random, the
// checks cover its prefix and length and, for user names and passwords, that two calls differ.
TEST(OAuthNames, SanitizedUsernames) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Zhang San", "Zhang_San"},
      {"a--b", "a_b"},
      {"___abc___", "abc"},
      {"a____b", "a__b"},
      {"a___b", "a__b"},
      {" alice.smith ", "alice_smith"},
      {std::string(30, 'x'), std::string(24, 'x')},
      {"张三", ""},
      {"é_x", "x"},
      {std::string("a\xff\xfe") + "b", "a_b"},  // each invalid byte is one character
      {std::string(23, 'y') + "-z", std::string(23, 'y')},  // cut, then "_" trimmed again
  };
  // Underscore runs shrink pair by pair: four and three both come out as two, while the two made
  // from "--" become one.
  for (const Case& c : cases) EXPECT_EQ(oauthSanitizeUsername(c.in), c.out) << c.in;
}

TEST(OAuthNames, UsernameBaseFallsBackToEmailThenRandom) {
  EXPECT_EQ(oauthPickUsername("Zhang San", "zs@example.com"), "Zhang_San");
  EXPECT_EQ(oauthPickUsername("ab", "carol.x@example.com"), "carol_x");
  // The name sanitises to nothing and the mailbox part "zs" is as short as the "ab" refused above,
  // so neither source serves and a random name is made.
  const std::string random = oauthPickUsername("张三", "zs@example.com");
  EXPECT_EQ(random.size(), 12u);
  EXPECT_EQ(random[0], 'u');
  EXPECT_NE(random, oauthPickUsername("张三", "zs@example.com"));
}

TEST(OAuthNames, DisplayNamesAndTruncation) {
  EXPECT_EQ(oauthPickDisplayName(" Nick ", "user", "e@x.com"), "Nick");
  EXPECT_EQ(oauthPickDisplayName("", " user ", "e@x.com"), "user");
  EXPECT_EQ(oauthPickDisplayName("", "", " mail@x.com"), "mail");
  const std::string made = oauthPickDisplayName("", "", "");
  EXPECT_EQ(made.rfind("用户", 0), 0u);
  EXPECT_EQ(made.size(), std::string("用户").size() + 6);
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "字";
  // Each "字" is three bytes in UTF-8 and the limit counts characters, so 70 go in and 64, or 192
  // bytes, come out.
  EXPECT_EQ(oauthPickDisplayName(long_name, "", ""), long_name.substr(0, 64 * 3));

  EXPECT_EQ(oauthTruncateUTF8("  abc  ", 0), "");
  EXPECT_EQ(oauthTruncateUTF8("  abc  ", 5), "abc");
  EXPECT_EQ(oauthTruncateUTF8("ab cd", 3), "ab");  // cut, then trimmed again
}

TEST(OAuthNames, PlaceholderPasswordsAreRandom) {
  auto a = oauthPlaceholderPassword();
  auto b = oauthPlaceholderPassword();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 44u);
  EXPECT_EQ(a->rfind("oauth:", 0), 0u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace nb
