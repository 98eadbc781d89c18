/*
 * Pins the exact output of the Markdown renderer, from whole bodies through inline marks down to
 * the heading, pair and table helpers. Tables of input and output feed two parameterized suites,
 * one for blocks and one for inline text. The remaining tests check properties that single cases
 * cannot show: raw HTML never comes through in a mixed body, and very long runs of marks still
 * produce output.
 */
#include "body/render/legacy_markdown.h"

#include <gtest/gtest.h>

#include <string>

#include "body/render/md_table.h"

namespace nb {
namespace {

// The unnamed namespace keeps this type apart from other test sources that define their own Case.
// The name becomes part of the test name, so it must be unique within its suite and made of
// letters, digits or underscores.
struct Case {
  const char* name;
  const char* input;
  const char* output;
};

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

class LegacyBody : public testing::TestWithParam<Case> {};

TEST_P(LegacyBody, Renders) { EXPECT_EQ(renderBodyLegacy(GetParam().input), GetParam().output); }

// Only a truly empty line ends a block; one holding two spaces stays in the paragraph. Quotes
// absorb lines without a marker, whereas lists drop them. Table detection has to come before list
// detection, or "- a | b" would become an item. In the aligned table the header fixes two columns:
// "c" is cut, the lone "x" is padded with an empty cell, and the second separator row is skipped.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LegacyBody,
    testing::Values(
        Case{"OneLine", "hello <b>", "<p>hello &lt;b&gt;</p>\n"},
        Case{"TwoLinesOneParagraph", "a\nb", "<p>a<br>\nb</p>\n"},
        Case{"BlankLinesSeparate", "a\n\n\n\nb", "<p>a</p>\n<p>b</p>\n"},
        Case{"SpacesLineDoesNotSeparate", "a\n  \nb", "<p>a<br>\n  <br>\nb</p>\n"},
        Case{"H1TakesWholeBlock", "# a\nb", "<h1>a\nb</h1>\n"},
        Case{"H5", "##### a", "<h5>a</h5>\n"},
        Case{"SixHashesIsParagraph", "###### a", "<p>###### a</p>\n"},
        Case{"HashBeforeLetterIsParagraph", "#a", "<p>#a</p>\n"},
        Case{"QuoteTakesPlainLines", "> a\nb\n>>c",
             "<blockquote>a<br>\nb<br>\n&gt;c</blockquote>\n"},
        Case{"ListDropsPlainLines", "- a\nplain\n* **b**\n- * c",
             "<ul>\n<li>a</li>\n<li><strong>b</strong></li>\n<li>c</li>\n</ul>\n"},
        Case{"OrderedListIsParagraph", "1. a", "<p>1. a</p>\n"},
        Case{"UnderscoresAreNotEmphasis", "_a_", "<p>_a_</p>\n"},
        Case{"TableBeforeList", "- a | b\n---|---\n1|2",
             "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\"><thead><tr>"
             "<th>- a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody>"
             "</table></div>\n"},
        Case{"AlignedTableCutsAndSkipsRows", "| h1 | h2 |\n|:--|--:|\n|a|b|c|\n|---|---|\n|x|",
             "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\"><thead><tr>"
             "<th style=\"text-align:left\">h1</th><th style=\"text-align:right\">h2</th></tr>"
             "</thead><tbody><tr><td style=\"text-align:left\">a</td>"
             "<td style=\"text-align:right\">b</td></tr><tr><td style=\"text-align:left\">x</td>"
             "<td style=\"text-align:right\"></td></tr></tbody></table></div>\n"},
        Case{"EmptyBody", " \n\n \n", ""}),
    caseName);

class LegacyInline : public testing::TestWithParam<Case> {};

TEST_P(LegacyInline, Renders) { EXPECT_EQ(renderInlineMD(GetParam().input), GetParam().output); }

// Input here is already escaped, which is why "&amp;" in an address must come out unchanged. A
// refused ftp link still loses what follows the blank, but a refused script link keeps it.
// "javascript:" is refused anywhere in the address and in any case. Images are stricter than
// links: "/p" works as a link, while "/x.png" is refused as an image. Emphasis is still applied
// inside code.
INSTANTIATE_TEST_SUITE_P(
    Marks, LegacyInline,
    testing::Values(
        Case{"LinkKeepsEscapedAmpersand", "[a](https://x.io/?a=1&amp;b=2)",
             "<a href=\"https://x.io/?a=1&amp;b=2\" rel=\"nofollow ugc noopener\" "
             "target=\"_blank\">a</a>"},
        Case{"LinkDropsTitle", "[a](/p \"t\")",
             "<a href=\"/p\" rel=\"nofollow ugc noopener\" target=\"_blank\">a</a>"},
        Case{"FtpLinkStaysTextCut", "[a](ftp://x/y z)", "[a](ftp://x/y)"},
        Case{"ScriptLinkStaysText", "[a](javascript:go() x)", "[a](javascript:go() x)"},
        Case{"HiddenScriptLinkRefused", "[a](https://x/JavaScript:y)",
             "[a](https://x/JavaScript:y)"},
        Case{"ImageWithoutAlt", "![](https://x/i.png)",
             "<img src=\"https://x/i.png\" alt=\"\" loading=\"lazy\" decoding=\"async\">"},
        Case{"ImageAltIsTitle", "![cat](/attach/1.png)",
             "<img src=\"/attach/1.png\" alt=\"cat\" title=\"cat\" loading=\"lazy\" "
             "decoding=\"async\">"},
        Case{"ImageClimbingOutRefused", "![a](/attach/../x.png)", "![a](/attach/../x.png)"},
        Case{"ImageRelativeRefused", "![a](/x.png)", "![a](/x.png)"},
        Case{"StrongAndEm", "**a** *b*", "<strong>a</strong> <em>b</em>"},
        Case{"LoneDoubleAsterisk", "a ** b", "a ** b"},
        Case{"TwoBackticksStay", "a `` b", "a `` b"},
        Case{"EmInsideCode", "`*a*`", "<code><em>a</em></code>"},
        Case{"UnclosedBracketsStay", "[[[ a](b", "[[[ a](b"}),
    caseName);

TEST(LegacyMarkdown, NoRawHTMLSurvives) {
  std::string html = renderBodyLegacy(
      "<script>alert(1)</script>\n\n# <img src=x onerror=y>\n\n> \"q\" 'a' &amp;\n\n"
      "- <b>\n\n| <i> | b |\n|---|---|\n| <u> | c |\n\n[x\" onmouseover=\"y](https://a/\"b)");
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_EQ(html.find("<u>"), std::string::npos);
  // The first quote after the opening of href must be the one that ends the attribute. A quote
  // from the address that came through raw would end it earlier and let the rest become
  // attributes.
  EXPECT_EQ(html.find('"', html.find("href=\"") + 6), html.find("\" rel="));
  // An entity typed by the writer is escaped again, so it shows as typed instead of being decoded.
  EXPECT_NE(html.find("&#34;q&#34; &#39;a&#39; &amp;amp;"), std::string::npos);
}

TEST(LegacyMarkdown, HeadingPrefix) {
  EXPECT_EQ(headingPrefix("### t").level, 3);
  EXPECT_EQ(headingPrefix("### t").text, "t");
  // Level 0 means no heading. Six hashes are one too many, and a blank must follow the hashes.
  EXPECT_EQ(headingPrefix("###### t").level, 0);
  EXPECT_EQ(headingPrefix("#t").level, 0);
}

TEST(LegacyMarkdown, ReplacePairEdges) {
  // An empty mark would match at every position, so the text has to come back unchanged.
  EXPECT_EQ(replacePair("a*b", "", "<", ">"), "a*b");
  // Marks pair up from the left: first with second, third with fourth, which leaves "b" outside.
  EXPECT_EQ(replacePair("*a*b*c*", "*", "<", ">"), "<a>b<c>");
  // Two adjacent marks enclose nothing and are left as they are.
  EXPECT_EQ(replacePair("**a", "*", "<", ">"), "**a");
}

TEST(LegacyMarkdown, SurvivesPathologicalRepeats) {
  for (std::string_view unit : {"![", "[", "](", "*", "`", "|", "> ", "- "}) {
    std::string text;
    // Units of two characters make a text of 100000 characters, enough to expose deep recursion or
    // costly rescanning for a missing closing mark.
    for (int i = 0; i < 50000; ++i) text.append(unit);
    EXPECT_FALSE(renderBodyLegacy(text).empty()) << unit;
  }
}

TEST(MDTable, SeparatorRows) {
  // Blanks between dashes and an empty cell are tolerated as long as the row has a dash somewhere.
  for (std::string_view row : {"---", "|:--|--:|", "- -", "| --- | |", " :-: "}) {
    EXPECT_TRUE(isMDTableSeparator(row)) << row;
  }
  // A tab is not accepted as a blank, and one cell with a colon but no dash spoils the whole row.
  for (std::string_view row : {"|", "| a |", "|-\t-|", "| : |", "", "|:|---|"}) {
    EXPECT_FALSE(isMDTableSeparator(row)) << row;
  }
}

TEST(MDTable, SplitAndAligns) {
  EXPECT_EQ(splitMDTableRow(""), std::vector<std::string>{""});
  EXPECT_EQ(splitMDTableRow(" | a | b |c "), (std::vector<std::string>{"a", "b", "c"}));
  // Outer bars delimit the row and make no cells of their own, so one empty cell is left.
  EXPECT_EQ(splitMDTableRow("||"), std::vector<std::string>{""});
  // The second argument is the number of columns. Four cells are given, so the fifth is filled
  // with "", which also stands for plain dashes.
  EXPECT_EQ(parseMDTableAligns("|:-:|--:|:--|---|", 5),
            (std::vector<std::string>{"center", "right", "left", "", ""}));
  EXPECT_TRUE(looksLikeMDTableRow(" a | b "));
  // A separator row has bars too, but must not pass for a header.
  EXPECT_FALSE(looksLikeMDTableRow("|---|"));
  EXPECT_FALSE(looksLikeMDTableRow("a b"));
}

TEST(MDTable, RefusesWhatIsNoTable) {
  EXPECT_FALSE(renderMDTableBlock({"a | b"}));
  EXPECT_FALSE(renderMDTableBlock({"a b", "---"}));
  EXPECT_FALSE(renderMDTableBlock({"a | b", "a | b"}));
  // Blank lines are ignored before the header and separator are looked for, and a table needs no
  // body rows.
  EXPECT_TRUE(renderMDTableBlock({"", " a | b ", "", "---|---", ""}));
}

}  // namespace
}  // namespace nb
