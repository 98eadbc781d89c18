// Excerpts, rune truncation and cover images: pure functions, checked against tables.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>

#include "core/web/text.h"
#include "posts/excerpts/excerpts.h"

namespace nb {
namespace {

// The excerpt as the rules state it, step by step over the whole text with patterns: the
// single-pass excerpt must give the same text for every input.
std::string referenceExcerpt(std::string_view text, size_t n) {
  std::string plain = trimSpace(text);
  if (plain.empty()) return "";
  RE2::GlobalReplace(&plain, RE2("(?is)<[^>]+>"), " ");
  std::string marks;
  for (size_t at = 0; at < plain.size();) {
    bool matched = false;
    for (std::string_view mark : {"**", "__", "~~", "`", "#", "*", "[", "]", "(", ")", "!"}) {
      if (std::string_view(plain).substr(at).starts_with(mark)) {
        if (mark == "(" || mark == ")" || mark == "!") marks += ' ';
        at += mark.size();
        matched = true;
        break;
      }
    }
    if (!matched) marks += plain[at++];
  }
  RE2::GlobalReplace(&marks, RE2("[\\t\\n\\v\\f\\r \\x{85}\\p{Z}]+"), " ");
  return truncateRunes(trimSpace(marks), n);
}

TEST(PlainExcerpt, StripsMarkupJoinsSpaceAndCuts) {
  const std::string body200(200, 'x');
  const std::string body110(110, 'y');
  const struct {
    std::string body;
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

// Bodies glued from pieces that meet at awkward places: tags cut by the excerpt's end, marks
// split by tags, "<" that opens no tag, white space of every kind and multi-byte letters.
TEST(PlainExcerpt, MatchesTheStepByStepRulesOnMixedBodies) {
  const std::vector<std::string> pieces = {
      "<b>",  "</p>", "<",   ">",    "<>",     "<a\nhref='x'>", "**",  "*",    "_",   "__",
      "~",    "~~",   "`",   "#",    "[",      "]",             "(",   ")",    "!",   " ",
      "\n",   "\t",   "\r",  "\u3000", "\u00a0", "\u2028",        "word", "日本", "é",   "x",
      "\u0085", "a<b", "1>2", "> <",  "  ",     "![i](/a.png)",  "\u2003"};
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) body += pieces[rng() % pieces.size()];
    const size_t n = 1 + rng() % 30;
    ASSERT_EQ(plainExcerpt(body, n), referenceExcerpt(body, n)) << "n=" << n << " body=" << body;
  }
}

// The excerpt from a body's start: whenever the start decides it, it is the whole body's.
// Cut at every character of bodies built from the same awkward pieces.
TEST(PlainExcerptOfStart, WhatTheStartDecidesIsTheWholeBodysExcerpt) {
  const std::vector<std::string> pieces = {"<b>",
                                           "</p>",
                                           "<",
                                           ">",
                                           "<>",
                                           "<a\nhref='x'>",
                                           "**",
                                           "*",
                                           "_",
                                           "__",
                                           "~",
                                           "~~",
                                           "`",
                                           "#",
                                           "[",
                                           "]",
                                           "(",
                                           ")",
                                           "!",
                                           " ",
                                           "\n",
                                           "\u3000",
                                           "word",
                                           "日本",
                                           "é",
                                           "x",
                                           "a<b",
                                           "1>2",
                                           "![i](/a.png)",
                                           "<img src=\"/attach/a.png\">"};
  std::mt19937 rng(11);
  size_t decided = 0;
  for (int round = 0; round < 600; ++round) {
    std::string body;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) body += pieces[rng() % pieces.size()];
    const size_t n = 1 + rng() % 20;
    const std::string whole = plainExcerpt(body, n);
    for (size_t chars = 0; chars <= utf8Length(body); ++chars) {
      const std::string start = utf8Truncate(body, chars);
      const std::optional<std::string> excerpt = plainExcerptOfStart(start, n);
      if (!excerpt) continue;
      ++decided;
      ASSERT_EQ(*excerpt, whole) << "n=" << n << " start=" << start << " body=" << body;
    }
  }
  EXPECT_GT(decided, 1000u);
}

TEST(PlainExcerptOfStart, LeavesUndecidedWhatTheRestCouldChange) {
  const struct {
    std::string start;
    size_t n;
    std::optional<std::string> excerpt;
  } cases[] = {
      {"Hello world and more", 5, "Hello…"},
      {"Hello", 10, std::nullopt},                               // the rest may add words
      {"<img src=\"https://a.test/very-long", 3, std::nullopt},  // a tag still open
      {"a <b> tag", 3, "a t…"},
      {"ab*", 2, std::nullopt},  // "*" may be the first half of "**"
      {"abc*", 2, "ab…"},
      {"abc_", 1, "a…"},
      {"", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plainExcerptOfStart(c.start, c.n), c.excerpt) << c.start;
}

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
    EXPECT_EQ(firstBodyImageURLScoped(c.body, "post", 1), c.cover) << c.body;
  }
}

}  // namespace
}  // namespace nb
