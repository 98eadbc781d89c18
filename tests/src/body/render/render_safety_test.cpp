// Known script-injection vectors and random bodies through every path of RenderBody: Markdown,
// rich HTML, loose HTML with pipe tables, rebuilt pipe tables and the fallback renderer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "body/render/body.h"
#include "html_safety.h"

namespace nb {
namespace {

using testing_support::scriptHazards;

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Entries are grouped by the route they are meant to take through RenderBody, and a
// new one belongs under the matching heading. In a literal such as \x01 the escape swallows every
// hex digit that follows, so the next character must not be one, or the literal has to be split.
const std::vector<std::string>& knownVectors() {
  static const std::vector<std::string> vectors = {
      // rich HTML
      "<p>x</p><scr<script>ipt>alert(1)</script>",
      "<p>x</p><scr<script>ipt>alert(1)</scr</script>ipt>",
      "<img src=x onerror=alert(1)>",
      "<img/src=x/onerror=alert(1)>",
      "<img src=\"x\"onerror=\"alert(1)\">",
      "<p><a href=\"&#106;avascript:alert(1)\">x</a></p>",
      "<p><a href=\"&#x6A;&#x61;vascript&colon;alert(1)\">x</a></p>",
      "<p><a href=\"jav\tascript:alert(1)\">x</a></p>",
      "<p><a href=\"jav&#x09;ascript:alert(1)\">x</a></p>",
      "<p><a href=\" \x01javascript:alert(1)\">x</a></p>",
      "<p><a href=JaVaScRiPt:alert(1)>x</a></p>",
      "<p><a href='vbscript:msgbox(1)'>x</a></p>",
      "<p><a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a></p>",
      "<p><img src=\"data:image/svg+xml,<svg onload=alert(1)>\"></p>",
      "<p>x</p><svg onload=alert(1)>",
      "<p>x</p><svg><script>alert(1)</script></svg>",
      "<p>x</p><svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<p>x</p><math><a href=\"javascript:alert(1)\">x</a></math>",
      "<p>x</p><iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<p>x</p><iframe src=\"javascript:alert(1)\"></iframe>",
      "<div style=\"width: expression(alert(1))\">x</div>",
      "<div style=\"background:url(javascript:alert(1))\">x</div>",
      "<p style=\"x:expr/**/ession(alert(1))\">x</p>",
      "<p>x</p><form><button formaction=javascript:alert(1)>x</button></form>",
      "<p>x</p><input type=image src=x onerror=alert(1) formaction=javascript:alert(1)>",
      "<p>x</p><!-- <!-- --><script>alert(1)</script> -->",
      "<p>x</p><!--><script>alert(1)</script>-->",
      "<p>x</p><![CDATA[<script>alert(1)</script>]]>",
      "<p>x</p><![CDATA[><img src=x onerror=alert(1)>]]>",
      "<p>x</p><img src=\"x",
      "<p>x</p><a href=\"javascript:alert(1)",
      "<p>x</p><script>alert(1)",
      "<p>x</p><math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<p>x</p><noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<p>x</p><object data=\"javascript:alert(1)\"></object><embed src=\"javascript:alert(1)\">",
      "<p>x</p><video src=x onerror=alert(1)></video><audio><source onerror=alert(1)></audio>",
      "<p>x</p><video poster=javascript:alert(1) src=\"https://v/x.mp4\"></video>",
      "<p>x</p><meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<p>x</p><base href=\"javascript:/\"><link rel=import href=x>",
      "<p>x</p><details open ontoggle=alert(1)>",
      "<body onload=alert(1)><p>x</p>",
      "<table background=\"javascript:alert(1)\"><tr><td>x</td></tr></table>",
      "<p>x</p><style>@import 'javascript:alert(1)';</style>",
      "<p>x</p><template><script>alert(1)</script></template>",
      "<p \xff onclick=alert(1)>x</p><b\xfe onmouseover=alert(1)>y</b>",
      "<p>x</p><a href=\"java\nscript:alert(1)\">y</a>",
      // Markdown through the engine
      "[x](javascript:alert(1))",
      "[x](JAVASCRIPT:alert(1))",
      "[x](&#106;avascript:alert(1))",
      "![x](javascript:alert(1))",
      "<javascript:alert(1)>",
      "[x]\n\n[x]: javascript:alert(1)",
      "## t\n\n<script>alert(1)</script>",
      "text <img src=x onerror=alert(1)> text",
      "<h6 onclick=alert(1)>t</h6>",
      "[x](data:text/html,<script>alert(1)</script>)",
      "| a | b |\n|---|---|\n| <img src=x onerror=alert(1)> | [y](javascript:alert(1)) |",
      "- [ ] <a href=\"javascript:alert(1)\">t</a>",
      "Term\n: <svg onload=alert(1)>",
      // the fallback renderer (the engine renders nothing for a lone reference definition)
      "[a]: javascript:alert(1)",
      "[<img src=x onerror=alert(1)>]: /x",
      "[<script>alert(1)</script>]: /x \"<svg onload=alert(1)>\"",
      // loose HTML with a pipe table, and pipe tables rebuilt inside rich HTML
      "<p>a | b<br>---|---<br>&lt;img src=x onerror=alert(1)&gt; | c</p>",
      "<p>a | b<br>---|---<br>&lt;script&gt;alert(1)&lt;/script&gt; | [x](javascript:alert(1))</p>",
      "<ul><li>x</li></ul><p>&lt;script&gt;alert(1)&lt;/script&gt; | b<br>---|---<br>1|2</p>",
      "<ul><li>x</li></ul><p>a | b<br>---|---<br>&lt;img src=x onerror=alert(1)&gt;|2</p>",
  };
  return vectors;
}

// Nothing is said about what the output should look like, only that scriptHazards finds nothing in
// it. Vectors may therefore be escaped, stripped or rewritten.
TEST(RenderBodySafety, KnownVectorsComeOutInert) {
  for (const auto& body : knownVectors()) {
    std::string html = RenderBody(body);
    std::vector<std::string> hazards = scriptHazards(html);
    // EXPECT lets the loop go on after a failure, so one run reports every vector that fails, each
    // with its body and its HTML.
    EXPECT_TRUE(hazards.empty()) << "body: " << body << "\nhtml: " << html
                                 << "\nfirst hazard: " << (hazards.empty() ? "" : hazards[0]);
  }
}

// The other tests in this file pass when scriptHazards returns an empty list, so a checker that
// had stopped finding anything would turn them all green. This one shows that it still reports
// hazards and still lets harmless markup through.
TEST(RenderBodySafety, TheSafetyCheckSeesHazards) {
  EXPECT_FALSE(scriptHazards("<img src=x onerror=alert(1)>").empty());
  // The address has to be read as a browser reads it: &#106; is the letter j and the tab is
  // dropped, which leaves javascript:x.
  EXPECT_FALSE(scriptHazards("<a href=\"&#106;ava\tscript:x\">x</a>").empty());
  EXPECT_FALSE(scriptHazards("<svg><a xlink:href=\"javascript:x\"></a></svg>").empty());
  // The opposite case: an inline PNG and a path on the site must not be reported, or correct
  // output would fail the tests.
  EXPECT_TRUE(
      scriptHazards("<img src=\"data:image/png;base64,AAAA\"><a href=\"/x\">x</a>").empty());
}

// Bodies glued together from fragments of Markdown, HTML and the vectors' favourite tricks.
std::string randomBody(std::mt19937& random) {
  // clang-format off
  static const std::vector<std::string> fragments = {
      "<", ">", "</", "/>", "\"", "'", "=", " ", "\n", "\n\n", "\r\n", "\t", "|", "---", ":",
      "[", "]", "(", ")", "![", "](", "*", "**", "`", "#", "## ", "> ", "- ", ": ", "&",
      "&#106;", "&lt;", "&gt;", "&amp;", "&#x09;", "<!--", "-->", "<![CDATA[", "]]>", "p", "a",
      "br", "div", "span", "table", "td", "img", "script", "svg", "style", "iframe", "video",
      "audio", "source", "href", "src", "action", "onerror", "onload", "style", "javascript:",
      "jav\tascript:", "data:", "data:image/png,", "vbscript:", "alert(1)", "x", "\xff", "\xc3",
      "https://e.x/", "//e.x/", "/attach/1.png", "expression(", "color:red", "class=",
      "nb-md-table", "rel=", "<p>", "</p>", "<a href=\"", "<img src=", "<br>", "<table>",
      "</table>", "<b>", "中"};
  // clang-format on
  std::uniform_int_distribution<size_t> fragment_of(0, fragments.size() - 1);
  // Both ends are included, so a body has between 1 and 60 fragments and is never empty.
  std::uniform_int_distribution<int> length_of(1, 60);
  std::string body;
  // The length is drawn once, then one index for each fragment. The body depends only on the state
  // of the generator passed in, which moves on with each draw. Fragments may repeat and are joined
  // without separators, so "<" followed by "script" forms the start of a tag, and the lone bytes
  // \xff and \xc3 give invalid UTF-8.
  for (int n = length_of(random); n > 0; --n) body.append(fragments[fragment_of(random)]);
  return body;
}

TEST(RenderBodySafety, RandomBodiesNeverCrashAndComeOutInert) {
  // The fixed seed makes a failure repeatable. All bodies draw from this one generator, so adding
  // or removing a fragment changes practically the whole sequence. The standard leaves the
  // algorithm of the distributions open, so another standard library may produce other bodies from
  // the same seed.
  std::mt19937 random(20240611);
  for (int i = 0; i < 3000; ++i) {
    std::string body = randomBody(random);
    std::string html = RenderBody(body);
    std::vector<std::string> hazards = scriptHazards(html);
    // ASSERT stops at the first bad body, which keeps one fault from filling the log with
    // thousands of messages. Reading hazards[0] is valid because GoogleTest evaluates the streamed
    // message only on failure, when the list is not empty.
    ASSERT_TRUE(hazards.empty()) << "body: " << body << "\nhtml: " << html
                                 << "\nfirst hazard: " << hazards[0];
  }
}

// Each unit is repeated 50000 times, so "<!--" alone gives 200000 characters. Most units open
// something that is never closed, where a parser that rescans the rest at each opening or recurses
// for each level would become very slow or run out of stack. The test sets no time limit of its
// own, so slowness shows only in its duration or in a limit set by the runner.
TEST(RenderBodySafety, LongRepeatsFinish) {
  for (std::string_view unit :
       {"<!--", "[", "*", "|", "<p>", "<a href=\"", "![", "](", "a | b\n"}) {
    std::string body;
    for (int i = 0; i < 50000; ++i) body.append(unit);
    std::string html = RenderBody(body);
    // Only the unit is printed, as the body and its HTML would be far too long for a message.
    EXPECT_TRUE(scriptHazards(html).empty()) << unit;
  }
}

}  // namespace
}  // namespace nb
