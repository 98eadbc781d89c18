/*
 * Compares the output of RenderBody with fixed HTML, character by character, for bodies that take
 * its different routes: Markdown through the engine, rich HTML, pipe tables inside HTML and the
 * fallback. The table of cases feeds one parameterized test, so a new case needs only a new entry.
 * Two further tests cover what the table cannot show: which route a lone h6 takes, and whether
 * renders running at the same time influence each other.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "body/render/body.h"

namespace nb {
namespace {

// The name becomes part of the test's name, so it must be unique within the list and made of
// letters, digits and underscores only.
struct Golden {
  const char* name;
  const char* body;
  const char* html;
};

class RenderBodyGolden : public testing::TestWithParam<Golden> {};

// Line breaks count as well, so a change in the white space between tags fails here even where a
// browser would show the same page.
TEST_P(RenderBodyGolden, RendersExactly) {
  EXPECT_EQ(RenderBody(GetParam().body), GetParam().html);
}

// The engine puts a line break after each table tag. A pipe table rebuilt inside rich HTML has
// none, as PipeTableRebuiltBesideAList shows, so the line breaks tell which route produced a
// table.
constexpr char kEngineTable[] =
    "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\">\n<thead>\n<tr>\n"
    "<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n"
    "</tbody>\n</table></div>";

// Neighbouring cases mark where one route ends and the next begins. The signs in "3 < 5 and 7 > 2"
// are escaped inside a paragraph, while a single b tag is enough for the text to pass as HTML,
// with no paragraph added. The lambda at the end supplies the test names.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RenderBodyGolden,
    testing::Values(
        Golden{"Empty", "", ""}, Golden{"OnlyWhiteSpace", " \n\r\n  \n", ""},
        Golden{"MarkdownComparison", "3 < 5 and 7 > 2", "<p>3 &lt; 5 and 7 &gt; 2</p>"},
        Golden{"OneBoldTagIsHTML", "one <b>bold</b> word", "one <b>bold</b> word"},
        Golden{"CRLFBecomesLF", "# Title\r\n\r\ntext\r\nmore",
               "<h1 id=\"user-content-title\">Title</h1>\n<p>text<br />\nmore</p>"},
        Golden{"LoosePipeTableInOneParagraph", "<p>a | b<br>---|---<br>1 | 2</p>", kEngineTable},
        Golden{"PipeRowsInThreeParagraphs", "<p>a | b</p><p>---|---</p><p>1 | 2</p>",
               "<p>a | b</p>\n<p>---|---</p>\n<p>1 | 2</p>"},
        Golden{"PipeTableRebuiltBesideAList",
               "<ul><li>x</li></ul><p>a | b<br>---|---<br>1 | 2</p>"
               "<p>x|y<table><tr><td>1</td></tr></table></p>",
               "<ul><li>x</li></ul><div class=\"table-wrap nb-md-table-wrap\"><table "
               "class=\"nb-md-table\"><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr>"
               "<td>1</td><td>2</td></tr></tbody></table></div>\n<p>x|y</p><div "
               "class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\"><tr><td>1</td>"
               "</tr></table></div><p></p>"},
        Golden{"ScriptLinkBecomesHash", "[x](javascript:alert(1))",
               "<p><a href=\"#\" rel=\"nofollow ugc noopener\" target=\"_blank\">x</a></p>"},
        // A link to a heading of the body follows the heading's id and stays in the page.
        Golden{"LinkToOwnHeading", "[see](#notes)\n\n## Notes",
               "<p><a href=\"#user-content-notes\">see</a></p>\n"
               "<h2 id=\"user-content-notes\">Notes</h2>"},
        Golden{"TaskListLosesCheckboxes", "- [x] done\n- [ ] todo",
               "<ul>\n<li class=\"task-list-item\"> done</li>\n"
               "<li class=\"task-list-item\"> todo</li>\n</ul>"},
        Golden{"EngineTableWithAlignments", "| a | b |\n|:--|--:|\n| 1 | 2 |",
               "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\">\n"
               "<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n"
               "</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n"
               "</tr>\n</tbody>\n</table></div>"},
        // The table keeps our own class (so it is not wrapped again) and loses the member's.
        Golden{"HouseTableWrappedOnce",
               "<table class=\"nb-md-table x\"><tr><td>1</td></tr></table>",
               "<table class=\"nb-md-table\"><tr><td>1</td></tr></table>"},
        Golden{"RelMeJoinsTheSiteRel", "<p><a rel=\"me\" href=\"/u/1\">me</a></p>",
               "<p><a href=\"/u/1\" rel=\"nofollow ugc noopener me\">me</a></p>"},
        Golden{"FallbackForReferenceOnlyBody", "[a]: /x \"q & 'r'\"",
               "<p>[a]: /x &#34;q &amp; &#39;r&#39;&#34;</p>"},
        Golden{"VideoBecomesPlayer", "<p><video src=\"https://v.example/a.mp4\">old</video></p>",
               "<p><video class=\"nb-media-player\" controls preload=\"none\" playsinline "
               "src=\"https://v.example/a.mp4\"></video></p>"},
        Golden{"DefinitionList", "Term\n: meaning",
               "<dl>\n<dt>Term</dt>\n<dd>meaning</dd>\n</dl>"}),
    [](const auto& info) { return std::string(info.param.name); });

// md4c reads a lone <h6> line as inline HTML, so the tag arrives inside a paragraph; what
// matters is that it is not taken for rich HTML and the heading survives.
TEST(RenderBody, H6OnlyBodyGoesThroughTheEngine) {
  // Checked first, because the rendering below says something about the Markdown route only if the
  // body is not classed as HTML.
  EXPECT_FALSE(LooksLikeHTML("<h6>Title</h6>"));
  EXPECT_THAT(RenderBody("<h6>Title</h6>"), testing::HasSubstr("<h6>Title</h6>"));
}

// Eight threads render five bodies forty times each, 1600 renders in all. The first body has two
// equal headings, so heading ids remembered from one render to the next would change its output.
TEST(RenderBody, ConcurrentRendersAgree) {
  const std::vector<std::string> bodies = {
      "# A\n\n# A\n\n| a | b |\n|---|---|\n| 1 | 2 |", "<p>a | b<br>---|---<br>1 | 2</p>",
      "<ul><li>x</li></ul><p>a | b<br>---|---</p>", "[a]: /x\n\n*b*", "<p><a href=/x>x</a></p>"};
  // These are rendered one after another before any thread starts. The test asks only for
  // agreement with them and does not judge whether the HTML is right.
  std::vector<std::string> expected;
  for (const auto& body : bodies) expected.push_back(RenderBody(body));
  // Each thread writes only its own slot, so the counts need no lock.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs.
    // The rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        for (size_t i = 0; i < bodies.size(); ++i) {
          if (RenderBody(bodies[i]) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  // Joining comes before the counts are read, which makes the threads' writes visible here. A
  // thread object destroyed while still joinable would end the program.
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace nb
