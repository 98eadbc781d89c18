// Excerpts, rune truncation and cover images: pure functions, checked against tables.
#include <gtest/gtest.h>

#include "site/listing/listing.h"

namespace nb {
namespace {

// Covers what counts as markup and what stays: tags and paired marks go, while the words and
// addresses of links and images are kept as text.
TEST(PlainExcerpt, StripsMarkupJoinsSpaceAndCuts) {
  const std::string body200(200, 'x');
  const std::string body110(110, 'y');
  const struct {
    std::string body;
    // The limit counts characters, not bytes: five Chinese characters with a limit of 3 give the
    // first three and an ellipsis, which comes on top of the limit. A text of exactly 110 is left
    // whole.
    size_t n;
    std::string excerpt;
  } cases[] = {
      {"", 110, ""},
      {"   \n ", 110, ""},
      {"<p>Hello <b>world</b></p>", 110, "Hello world"},
      {"<a\nhref='x'>multi\nline</a>", 110, "multi line"},
      {"# Title\n\n**bold** and __under__ ~~gone~~ `code`", 110, "Title bold and under gone code"},
      {"**word** [link text](http://x.test/a)", 110, "word link text http://x.test/a"},
      {"wow! ![pic](/attach/p.png)", 110, "wow pic /attach/p.png"},
      // One pass: "_**_" loses only the bold mark, the two lone underscores stay.
      {"_**_", 110, "__"},
      {"***", 110, ""},
      {"a\u3000\u00a0b\t\tc", 110, "a b c"},
      {"一二三四五", 3, "一二三…"},
      {body200, 110, std::string(110, 'x') + "…"},
      {body110, 110, body110},
  };
  for (const auto& c : cases) EXPECT_EQ(plainExcerpt(c.body, c.n), c.excerpt) << c.body;
}

// Much plainer than the excerpt: no markup is removed and just the line feed becomes a space, so a
// carriage return before it stays.
TEST(TruncateRunes, CountsCharactersAndFlattensLineFeeds) {
  const struct {
    std::string text;
    size_t n;
    std::string out;
  } cases[] = {
      {"abc", 3, "abc"},      {"abcd", 3, "abc…"},          {"a\nb", 5, "a b"},
      {"a\r\nb", 5, "a\r b"}, {"héllo wörld", 5, "héllo…"}, {"日本語テキスト", 3, "日本語…"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateRunes(c.text, c.n), c.out) << c.text;
}

// A refused address gives an empty string. Outer spaces are trimmed and a leading "//" gains
// https. The scheme is matched by case, so HTTPS in capitals is refused, and so is a local path
// under /static/.
TEST(SanitizeFeedImageURL, KeepsOnlyUsableAddresses) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {" /attach/2024/a.png ", "/attach/2024/a.png"},
      {"https://img.test/a.png", "https://img.test/a.png"},
      {"http://img.test/a.png", "http://img.test/a.png"},
      {"//cdn.test/a.png", "https://cdn.test/a.png"},
      {"/static/a.png", ""},
      {"img/a.png", ""},
      {"javascript:alert(1)", ""},
      {"data:image/png;base64,AAAA", ""},
      {"HTTPS://img.test/a.png", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeFeedImageURL(c.in), c.out) << c.in;
}

// HTML images are tried before Markdown ones. Tag and attribute names match in either case and
// across line breaks; a Markdown title and angle brackets are not part of the address.
TEST(FirstBodyImage, FirstUsableImageOfEachKind) {
  const struct {
    std::string body;
    std::string cover;
  } cases[] = {
      {"", ""},
      {"no images", ""},
      {"<p><IMG class=x\nSRC=\"https://img.test/a.png\"></p>", "https://img.test/a.png"},
      {"<img src='/attach/2024/a.png'>", "/attach/2024/a.png"},
      {"<img src=\"//cdn.test/a.png\">", "https://cdn.test/a.png"},
      // The greedy run before "src" picks the last src of the tag.
      {"<img src=\"https://a.test/1.png\" data-src=\"https://a.test/2.png\">",
       "https://a.test/2.png"},
      {"<img src=\"https://a.test/1.png\"><img src=\"https://a.test/2.png\">",
       "https://a.test/1.png"},
      {"text ![alt](https://img.test/m.jpg \"t\")", "https://img.test/m.jpg"},
      {"![alt]( <https://img.test/angle.png>)", "https://img.test/angle.png"},
      // An unusable HTML image gives way to the Markdown one.
      {"<img src=\"javascript:alert(1)\"> ![a](https://img.test/ok.png)",
       "https://img.test/ok.png"},
      {"<img src=\"img/rel.png\"> ![a](/attach/x.png)", "/attach/x.png"},
      // Only the first match of each kind is tried.
      {"![a](relative.png) ![b](https://img.test/second.png)", ""},
      {"![a](javascript:alert(1))", ""},
  };
  for (const auto& c : cases) {
    // This test opens no database, and the /attach/ addresses still come back.
    EXPECT_EQ(firstBodyImageURLScoped(c.body, "post", 1), c.cover) << c.body;
  }
}

}  // namespace
}  // namespace nb
