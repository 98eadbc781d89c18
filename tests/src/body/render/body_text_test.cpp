// The text-level helpers of body rendering: detection, house markup, plain text and counts.
#include <gtest/gtest.h>

#include <string>

#include "body/render/body.h"

namespace nb {
namespace {

// The expectations describe a heuristic, not a parser. Tag names match in either case and may sit
// anywhere in the text, a "<" followed by a blank is not a tag, and a tag start with no ">" after
// it does not count.
TEST(LooksLikeHTML, Detection) {
  EXPECT_TRUE(LooksLikeHTML("one <b>bold</b> word"));
  EXPECT_TRUE(LooksLikeHTML("  <P>x</P>  "));
  EXPECT_TRUE(LooksLikeHTML("<body>x</body>"));  // "<b" is a plain prefix test
  EXPECT_TRUE(LooksLikeHTML("<input>"));
  EXPECT_FALSE(LooksLikeHTML("<h6>only h6</h6>"));
  EXPECT_FALSE(LooksLikeHTML("a < b and c > d"));
  EXPECT_FALSE(LooksLikeHTML("<p no closing angle"));
  EXPECT_FALSE(LooksLikeHTML("   "));
  EXPECT_FALSE(LooksLikeHTML("<abbr>x</abbr>"));
}

// One list item is enough to turn the answer to false, and so is a stray "<" in a paragraph that
// is otherwise plain.
TEST(LooseBreakHTML, DetectionAndPlainText) {
  EXPECT_TRUE(isLooseBreakHTML("<p>a<br/>b</p><div><span>c</span></div>"));
  EXPECT_FALSE(isLooseBreakHTML("<p>a</p><ul><li>b</li></ul>"));
  EXPECT_FALSE(isLooseBreakHTML("<p>a < b</p>"));
  // A break gives one newline and a closed paragraph two. The third newline before "d" comes with
  // the div, while the span adds none. Entities end up as literal "<c>", so decoding must not let
  // them be stripped as a tag.
  EXPECT_EQ(looseHTMLToPlain("<p>a<br>b</p><p class=x>&lt;c&gt;</p><div>d<span>e</span></div>"),
            "a\nb\n\n<c>\n\n\nde");
}

TEST(HTMLUnescapeBasic, OnePassOverTheSixEntities) {
  // Output is not scanned again: "&amp;" turns into "&" and the "lt;" behind it stays text. A
  // second pass would give "<".
  EXPECT_EQ(htmlUnescapeBasic("&amp;lt;"), "&lt;");
  // The numeric form is decoded for the single quote but not for the double one, and unknown names
  // and a lone "&" pass through.
  EXPECT_EQ(htmlUnescapeBasic("&#34;&quot;&#39;&nbsp;&lt;&gt;&copy;&"), "&#34;\"' <>&copy;&");
}

TEST(HTMLToPlainText, OneLineOfWords) {
  EXPECT_EQ(HTMLToPlainText("<p>a</p><p>b</p><script>alert(1)</script>"), "a b");
  // The ideographic space and the no-break space fold into one blank like ASCII white space.
  EXPECT_EQ(HTMLToPlainText("<style>p{}</style> x<br/>y\u3000\u00a0z <noscript>n</noscript>"),
            "x y z");
  // Bytes that are not valid UTF-8 must neither stop the tag from being removed nor be dropped
  // from the text.
  EXPECT_EQ(HTMLToPlainText("<b\xff>bold</b> \xfe"), "bold \xfe");
}

TEST(BodyContentRuneCount, CountsCharacters) {
  // Six UTF-8 bytes count as two characters, and the tags count for nothing.
  EXPECT_EQ(BodyContentRuneCount("<p>中文</p>"), 2u);
  EXPECT_EQ(BodyContentRuneCount("  abc \n"), 3u);
  // Markdown marks are not stripped here, so both pairs of asterisks are counted.
  EXPECT_EQ(BodyContentRuneCount("**a**"), 5u);
  EXPECT_EQ(BodyContentRuneCount(" \n "), 0u);
}

struct Case {
  const char* name;
  const char* input;
  const char* output;
};

class EnhanceBodyHTML : public testing::TestWithParam<Case> {};

TEST_P(EnhanceBodyHTML, AddsHouseMarkup) {
  EXPECT_EQ(enhanceBodyHTML(GetParam().input), GetParam().output);
}

// ClassedTable shows that each quoted class attribute gets the house class in front, even a
// repeated one. WrappedOnce feeds finished output back in and expects no second wrapper.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnhanceBodyHTML,
    testing::Values(
        Case{"Empty", "  \n ", ""},
        Case{"BareTable", " <table><tr><td>1</td></tr></table> ",
             "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\"><tr><td>1"
             "</td></tr></table></div>"},
        Case{"ClassedTable", "<TABLE class=\"x\" data-b='y' class='z'></table>",
             "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table x\" "
             "data-b='y' class='nb-md-table z'></table></div>"},
        Case{"OddClassSpellingKept", "<table CLASS=x></table>",
             "<div class=\"table-wrap nb-md-table-wrap\"><table CLASS=x></table></div>"},
        Case{"WrappedOnce",
             "<div class=\"table-wrap nb-md-table-wrap\"><table "
             "class=\"nb-md-table\"></table></div>",
             "<div class=\"table-wrap nb-md-table-wrap\"><table "
             "class=\"nb-md-table\"></table></div>"},
        Case{"AnchorGetsRel", "<a href=\"https://x\">x</a>",
             "<a href=\"https://x\" rel=\"nofollow ugc noopener\" target=\"_blank\">x</a>"},
        Case{"AnchorWithRelKept", "<a rel=\"me\" href='/u/1'>me</a>",
             "<a rel=\"me\" href='/u/1'>me</a>"},
        Case{"AnchorWithoutQuotedHrefKept", "<a href=x>x</a><a href=\"\">y</a><a name=\"n\">",
             "<a href=x>x</a><a href=\"\">y</a><a name=\"n\">"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecoverPipeTables, OnlyParagraphsThatAreTables) {
  std::string table =
      recoverPipeTablesInHTML("<ul><li>x</li></ul><p>a | b<br>---|---<br>&lt;1&gt; | <b>2</b></p>");
  EXPECT_EQ(table,
            "<ul><li>x</li></ul><div class=\"table-wrap nb-md-table-wrap\">"
            "<table class=\"nb-md-table\"><thead><tr><th>a</th><th>b</th></tr></thead><tbody>"
            "<tr><td>&lt;1&gt;</td><td>2</td></tr></tbody></table></div>\n");
  // Each input misses one condition: the first has a table inside the paragraph, the second has no
  // bars, and the third splits header and separator over two paragraphs.
  for (std::string_view kept :
       {"<p>a | b<table></table></p>", "<p>no bars<br>---</p>", "<p>a | b</p><p>---|---</p>"}) {
    EXPECT_EQ(recoverPipeTablesInHTML(kept), kept);
  }
}

}  // namespace
}  // namespace nb
