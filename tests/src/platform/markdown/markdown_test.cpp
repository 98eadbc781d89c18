/*
 * Renders small Markdown texts and compares the HTML with exact expected strings. Golden tables
 * feed one parameterized check through render, which turns a failed Result into a test failure.
 * The remaining tests cover table options, empty input, parallel calls and very long repeated
 * input; the last two also call toHTML directly, as they need to count mismatches or look only at
 * success.
 */
#include "platform/markdown/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace nb::markdown {
namespace {

// A failed render is recorded without stopping the test, and the empty string returned keeps the
// caller's comparison from dereferencing a failed Result. The error message is only asked for when
// the check fails.
std::string render(std::string_view text, const Options& options = {}) {
  Result<std::string> html = toHTML(text, options);
  EXPECT_TRUE(html.ok()) << html.error().message();
  return html.ok() ? *html : "";
}

// The pointers refer to string literals, so copies held by the test framework stay valid. The name
// becomes part of the test name, so it must be unique within its suite and use only letters,
// digits or underscores.
struct Golden {
  const char* name;
  const char* markdown;
  const char* html;
};

class MarkdownGolden : public testing::TestWithParam<Golden> {};

// The whole string is compared, so newlines and attribute order count as part of the expected
// output. Default options are used.
TEST_P(MarkdownGolden, RendersExactly) { EXPECT_EQ(render(GetParam().markdown), GetParam().html); }

INSTANTIATE_TEST_SUITE_P(
    Constructs, MarkdownGolden,
    testing::Values(
        Golden{"SoftBreakIsHard", "a\nb", "<p>a<br />\nb</p>\n"},
        Golden{"XHTMLRule", "a\n\n***", "<p>a</p>\n<hr />\n"},
        Golden{"Emphasis", "*a* **b** ~~c~~ `<d>`",
               "<p><em>a</em> <strong>b</strong> <del>c</del> <code>&lt;d&gt;</code></p>\n"},
        Golden{"ImageAltIsPlainAndEscaped", "![a *\"q\"*](/x.png \"T\")",
               "<p><img src=\"/x.png\" alt=\"a &#34;q&#34;\" title=\"T\" /></p>\n"},
        Golden{"LinkURLEscaped", "[a](<http://x/a b?c=1&d='2'>)",
               "<p><a href=\"http://x/a%20b?c=1&amp;d=%272%27\">a</a></p>\n"},
        Golden{"EntityKeptAsWritten", "[a](/p?x&amp;y) &copy;",
               "<p><a href=\"/p?x&amp;y\">a</a> &copy;</p>\n"},
        Golden{
            "Autolinks", "www.example.com a@b.org <https://x.y>",
            "<p><a href=\"http://www.example.com\">www.example.com</a> "
            "<a href=\"mailto:a@b.org\">a@b.org</a> <a href=\"https://x.y\">https://x.y</a></p>\n"},
        Golden{"RawHTMLAndSchemesPassThrough", "<b onclick=x>hi</b> [l](javascript:alert(1))",
               "<p><b onclick=x>hi</b> <a href=\"javascript:alert(1)\">l</a></p>\n"},
        Golden{"LessThanEscaped", "3 < 5 > 1", "<p>3 &lt; 5 &gt; 1</p>\n"},
        Golden{"CodeBlock", "```js\nif (a<b) {}\n```",
               "<pre><code class=\"language-js\">if (a&lt;b) {}\n</code></pre>\n"},
        Golden{"TaskList", "- [x] done\n- [ ] todo",
               "<ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" disabled=\"disabled\""
               " checked=\"checked\" /> done</li>\n<li class=\"task-list-item\"><input "
               "type=\"checkbox\" disabled=\"disabled\" /> todo</li>\n</ul>\n"},
        Golden{"OrderedListStart", "3. a\n4. b",
               "<ol start=\"3\">\n<li>a</li>\n<li>b</li>\n</ol>\n"},
        Golden{
            "TableAlignments", "| a | b | c |\n|:--|--:|:-:|\n| 1 | 2 | 3 |",
            "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n"
            "<th align=\"center\">c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
            "<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n<td align=\"center\">3</td>\n"
            "</tr>\n</tbody>\n</table>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ids are built from the heading's decoded text: spaces and underscores turn into dashes, while
// punctuation and non-ASCII letters disappear without merging the dashes around them, so "Hello,
// 世界 x" gives "hello--x". Suffixes skip ids already in use: two "A" headings take "a" and "a-1",
// so a later "A-1" has to become "a-1-1".
INSTANTIATE_TEST_SUITE_P(
    HeadingIds, MarkdownGolden,
    testing::Values(Golden{"LowerCasedWithDashes", "# Hello World_x-y",
                           "<h1 id=\"hello-world-x-y\">Hello World_x-y</h1>\n"},
                    Golden{"PunctuationAndNonASCIIDropped", "## Hello, 世界 *x*",
                           "<h2 id=\"hello--x\">Hello, 世界 <em>x</em></h2>\n"},
                    Golden{"EntitiesDecodedForTheId", "### A &amp; B &#67;",
                           "<h3 id=\"a--b-c\">A &amp; B &#67;</h3>\n"},
                    Golden{"EmptyBecomesHeading", "# !!!\n\n# 中文",
                           "<h1 id=\"heading\">!!!</h1>\n<h1 id=\"heading-1\">中文</h1>\n"},
                    Golden{"RepeatsTakeFirstFreeSuffix", "# A\n\n# A\n\n# A-1\n\nB\n=",
                           "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n<h1 id=\"a-1-1\">A-1</h1>\n"
                           "<h1 id=\"b\">B</h1>\n"},
                    Golden{"RawHTMLNotInId", "## <span>x</span> y",
                           "<h2 id=\"x-y\"><span>x</span> y</h2>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One line without the leading colon after the definitions turns the whole block back into a
// paragraph. A blank line between entries does not end the list, but a paragraph between them
// does.
INSTANTIATE_TEST_SUITE_P(
    DefinitionLists, MarkdownGolden,
    testing::Values(
        Golden{"TermAndDefinitions", "Apple\n: red *fruit*\n: a company",
               "<dl>\n<dt>Apple</dt>\n<dd>red <em>fruit</em></dd>\n<dd>a company</dd>\n</dl>\n"},
        Golden{"ConsecutiveEntriesJoinOneList", "Apple\n: red\n\nPear\n: green",
               "<dl>\n<dt>Apple</dt>\n<dd>red</dd>\n<dt>Pear</dt>\n<dd>green</dd>\n</dl>\n"},
        Golden{"SeparatedEntriesMakeTwoLists", "A\n: a\n\ntext\n\nB\n: b",
               "<dl>\n<dt>A</dt>\n<dd>a</dd>\n</dl>\n<p>text</p>\n<dl>\n<dt>B</dt>\n<dd>b</dd>\n"
               "</dl>\n"},
        Golden{"ALineWithoutMarkIsAParagraph", "A\n: a\nb", "<p>A<br />\n: a<br />\nb</p>\n"},
        Golden{"MarkOnFirstLineIsAParagraph", ": a\n: b", "<p>: a<br />\n: b</p>\n"},
        Golden{"InsideBlockQuote", "> A\n> : a",
               "<blockquote>\n<dl>\n<dt>A</dt>\n<dd>a</dd>\n</dl>\n</blockquote>\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Markdown, TableClassesAndWrapperFromOptions) {
  // The values are positional: the first becomes the class of the table, the second that of the
  // div around it.
  Options house{"nb-md-table", "table-wrap nb-md-table-wrap"};
  EXPECT_EQ(render("| a |\n|---|\n| 1 |", house),
            "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\">\n<thead>\n"
            "<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n</tr>\n</tbody>\n"
            "</table></div>\n");
}

TEST(Markdown, EmptyTextGivesEmptyHTML) { EXPECT_EQ(render(""), ""); }

TEST(Markdown, ConcurrentRendersAgree) {
  std::vector<std::string> documents;
  for (int i = 0; i < 16; ++i) {
    // The repeated heading makes the ids depend on per-document state. If used ids leaked from one
    // render to another, "title" and "title-1" would change and the comparison would fail.
    documents.push_back("# Title\n\n# Title\n\nTerm\n: def " + std::to_string(i) +
                        "\n\n| a | b |\n|---|:-:|\n| " + std::to_string(i) + " | x |\n");
  }
  std::vector<std::string> expected;
  // The expected output is rendered serially before any thread starts.
  for (const auto& document : documents) expected.push_back(render(document));

  std::vector<std::thread> threads;
  // Each thread increments only its own slot, and the vector is never resized, so no lock is
  // needed.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop keeps changing it; the other captures outlive the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (size_t i = 0; i < documents.size(); ++i) {
          if (*toHTML(documents[i]) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  // Joining comes first so that the counts are final when they are read.
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

TEST(Markdown, SurvivesPathologicalRepeats) {
  // Only success is checked, not the output or the time taken. The "# a\n" unit also makes 50000
  // headings compete for the same id, which exercises the search for a free suffix.
  for (std::string_view unit : {"<!--", "[", "*", "|", "# a\n", "a\n: b\n", "**_", "<a "}) {
    std::string text;
    for (int i = 0; i < 50000; ++i) text.append(unit);
    EXPECT_TRUE(toHTML(text).ok()) << unit;
  }
}

}  // namespace
}  // namespace nb::markdown
