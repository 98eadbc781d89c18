// What the navigation editor accepts as an entry's link and title.
#include <gtest/gtest.h>

#include <string>

#include "site/nav/nav.h"

namespace nb {
namespace {

// Feeds two tables of raw input to the functions that clean a navigation entry's link and title.
// Both return an optional: a null out in a row means the input must be refused, any other out is
// the exact text expected back. The loops print the input on failure, so a new rule can be covered
// by adding a row.
TEST(SanitizeNavURL, AcceptsSitePathsAndWebAddressesOnly) {
  struct Case {
    // A std::string, since one row holds a NUL byte after "/a"; as a C string it would end there
    // and read as an ordinary path.
    std::string in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"/tag/go", "/tag/go"},
      {"  /board/news  ", "/board/news"},
      {"/", "/"},
      {"https://docs.example.com/a?b=1&c=2", "https://docs.example.com/a?b=1&c=2"},
      {"HTTP://Example.COM/Path", "HTTP://Example.COM/Path"},
      {"/search?q=a%20b", "/search?q=a%20b"},
      {"", nullptr},
      {"   ", nullptr},
      {"javascript:alert(1)", nullptr},
      {"JavaScript:alert(1)", nullptr},
      {"data:text/html,<b>x</b>", nullptr},
      {"vbscript:msgbox", nullptr},
      {"//evil.example.com", nullptr},
      {"/../admin", nullptr},
      {"/a/..", nullptr},
      {"/a\\b", nullptr},
      {"ftp://files.example.com", nullptr},
      {"mailto:a@example.com", nullptr},
      {"tag/go", nullptr},
      {"https://", nullptr},
      {"http:///path", nullptr},
      {"https:evil.example.com", nullptr},
      // Browsers drop tabs and line breaks inside an address: these would become "//host" or
      // a script address.
      {"/\t/evil.example.com", nullptr},
      {"/\n/evil.example.com", nullptr},
      {"java\tscript:alert(1)", nullptr},
      {std::string("/a\0b", 4), nullptr},
      {"/a\x7f", nullptr},
      // Character references that decode to a second slash, a script scheme or a traversal.
      {"/&#47;evil.example.com", nullptr},
      {"/&#x2F;evil.example.com", nullptr},
      {"&#106;avascript:alert(1)", nullptr},
      {"/a/&#46;&#46;/admin", nullptr},
      {"/&#10;/evil.example.com", nullptr},
      {"/" + std::string(255, 'a'), nullptr},  // longer than the column
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = sanitizeNavURL(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(got.has_value()) << "accepted: " << c.in;
    } else {
      // ASSERT rather than EXPECT, because the next check dereferences the optional, which must
      // not be empty then.
      ASSERT_TRUE(got.has_value()) << "refused: " << c.in;
      EXPECT_EQ(*got, c.out);
    }
  }
  // The leading slash counts: 1 + 254 = 255 characters still fit, while the refused row in the
  // table has 1 + 255 = 256.
  EXPECT_TRUE(sanitizeNavURL("/" + std::string(254, 'a')).has_value());
}

// Tags go first and blanks are trimmed afterwards, so a title made of empty tags and spaces ends
// up empty and is refused. A lone "<" that opens no tag stays. The limit counts characters, not
// bytes: the Chinese row has 33 characters and keeps 32, which are 96 bytes in UTF-8.
TEST(SanitizeNavTitle, DropsMarkupTrimsAndCutsAt32Characters) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"<b>Docs</b> and guides", "Docs and guides"},
      {"  Forum  ", "Forum"},
      {"a < b", "a < b"},
      {"<img src=x onerror=alert(1)>", nullptr},
      {"<b></b>  <i> </i>", nullptr},
      {"", nullptr},
      {std::string(40, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论区",
       "讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论区讨论"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = sanitizeNavTitle(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.out);
    }
  }
}

}  // namespace
}  // namespace nb
