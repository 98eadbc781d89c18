/*
 * Checks sanitizeSimpleHTML, a quick way that either returns the cleaned body or an empty optional
 * that leaves the body to the full parse. A seeded generator makes random bodies, and those the
 * quick way accepts must come out byte for byte as the full parse writes them. Two fixed lists
 * then pin which shapes are taken and which are declined. Declining is a valid answer, so the
 * random test skips such bodies and counts the accepted ones instead.
 */
#include "body/sanitize/simple_html.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "body/sanitize/html_fragment.h"
#include "body/sanitize/parse_guard.h"
#include "body/sanitize/tree_writer.h"

namespace nb::sanitize_detail {
namespace {

// The reference result for the comparison. When parse refuses a body, the marker text comes back
// in place of HTML, so a body that the quick way accepted fails the comparison instead of slipping
// through.
std::string throughFullParse(std::string_view html) {
  std::string prepared = prepareForParser(html);
  HTMLFragment fragment;
  if (!fragment.parse(prepared)) return "(over budget)";
  return writeSanitizedTree(fragment.nodes());
}

// Random nests of the elements, attributes and references that bodies hold, some of them in
// places where the parser would close, imply or move elements, some tags left unclosed.
class BodyGenerator {
 public:
  // mt19937 yields the same numbers for the same seed, so a failing body turns up again at the
  // next run of the same build. Adding a table entry or a draw changes the bodies that follow.
  explicit BodyGenerator(unsigned seed) : random_(seed) {}

  std::string next() {
    std::string out;
    add(out, 0);
    return out;
  }

 private:
  // N is deduced from the array, so a table can grow without a count to update.
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[random_() % N];
  }

  // Appends zero to three pieces and calls itself for the inside of an element. Of the ten values
  // of kind, 0 to 3 give text, 4 a void element and 5 to 9 an element with content. Past depth 5
  // each piece is text, which ends the recursion: elements open at depths 0 to 5, so at most six
  // nest.
  void add(std::string& out, int depth) {
    static const char* kElements[] = {
        "p",  "div",  "b",          "i",   "a",  "ul", "ol",   "li", "table", "thead", "tbody",
        "tr", "td",   "th",         "pre", "h1", "h2", "dl",   "dt", "dd",    "span",  "code",
        "em", "font", "blockquote", "sup", "s",  "Q",  "SPAN", "P",  "strong"};
    static const char* kVoids[] = {"br", "hr", "img", "input", "wbr", "BR"};
    static const char* kTexts[] = {
        "x",      "\n",       " ",         "&amp;",   "&lt;",   "&gt;",     "&quot;",
        "&apos;", "&#39;",    "&#10;",     "&#x41;",  "&nbsp;", "&amp",     "&AMP;",
        "&#0;",   "&#x80;",   "&#128512;", "&copy;",  "a&b",    "<",        "> ",
        "\"",     "'",        "\t",        "\n\n",    "中文",   "\xC2\xA0", "&#xD800;",
        "&#65;x", "?a=1&b=2", "&copy2024", "&notit;", "&ampx",  "&lt3",     "&123",
        "&x;",    "&AEligx",  "&Bad",      "&#65"};
    // Each entry brings its own leading space, since it is appended straight after the element
    // name or the attribute before it.
    static const char* kAttributes[] = {" class=\"c\"",
                                        " id=x",
                                        " href=\"javascript:alert(1)\"",
                                        " href='/a?b=1&amp;c=2'",
                                        " style=\"color:red; font-weight:bold\"",
                                        " title=\"a&quot;b\"",
                                        " align=left",
                                        " src=\"data:image/png;base64,AA\"",
                                        " onclick=\"x()\"",
                                        " class=a class=b",
                                        " HREF=\"http://x\"",
                                        " data-src=\"/y\"",
                                        " alt=\"&#x3C;\"",
                                        " checked",
                                        " width=\"99999\"",
                                        " height=&#53;0%",
                                        " title=&amp;x"};
    for (int n = random_() % 4; n > 0; --n) {
      int kind = random_() % 10;
      if (kind < 4 || depth > 5) {
        out += pick(kTexts);
      } else if (kind < 5) {
        out += std::string("<") + pick(kVoids) + (random_() % 2 ? pick(kAttributes) : "") +
               (random_() % 2 ? ">" : " />");
      } else {
        std::string element = pick(kElements);
        out += "<" + element;
        // Zero to two draws; the same entry can come up twice, which gives duplicate attributes.
        for (int a = random_() % 3; a > 0; --a) out += pick(kAttributes);
        out += ">";
        add(out, depth + 1);
        // About one element in eight stays open, which leaves the closing to the parser.
        if (random_() % 8 != 0) out += "</" + element + ">";
      }
    }
  }

  std::mt19937 random_;
};

TEST(SanitizeSimpleHTML, WritesExactlyWhatTheFullParseWrites) {
  BodyGenerator bodies(7);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string body = bodies.next();
    std::optional<std::string> simple = sanitizeSimpleHTML(body);
    if (!simple) continue;
    ++compared;
    ASSERT_EQ(*simple, throughFullParse(body)) << body;
  }
  // The floor is 15 in 100 of the bodies. Without it, a quick way that declined everything would
  // pass.
  EXPECT_GT(compared,
            3000);  // the generator must reach the quick way often enough to mean something
}

// Looks at whether an answer comes back, not at its text.
TEST(SanitizeSimpleHTML, TakesTheRendererAndEditorShapes) {
  for (const char* body :
       {"<h2 id=\"a\">A</h2>\n<p>x<br />\ny</p>\n<ul>\n<li><p>a</p>\n</li>\n</ul>\n<ol "
        "start=\"3\">\n"
        "<li class=\"task-list-item\"><input type=\"checkbox\" disabled=\"disabled\" />t</li>\n"
        "</ol>\n<blockquote>\n<p>q</p>\n</blockquote>\n<pre><code>a &lt; b\n</code></pre>\n<hr />",
        "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\">\n<thead>\n<tr>\n"
        "<th align=\"left\">a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n</tr>\n</tbody>\n"
        "</table></div>",
        "<dl>\n<dt>t</dt>\n<dd>d</dd>\n</dl>",
        "<p>a&nbsp;<span style=\"font-size: 14px;\"><font "
        "face=\"x\">b</font></span></p><p><br></p>"}) {
    EXPECT_TRUE(sanitizeSimpleHTML(body).has_value()) << body;
  }
}

TEST(SanitizeSimpleHTML, LeavesEverythingElseToTheFullParse) {
  for (const char* body : {"<p><div>x</div></p>",
                           "<b><i>x</b></i>",
                           "a<!-- c -->b",
                           "&copy;",
                           "&amp x",
                           "&#x80;",
                           "<table>x</table>",
                           "<table><tr><td>x</td></tr></table>",
                           "<li>x</li>",
                           "<a><a>x</a></a>",
                           "<h1><span><h2>x</h2></span></h1>",
                           "a\rb",
                           "long plain run\x7F of text",
                           "long plain run\x01 of text",
                           "long plain run\x80 of",
                           "a\x01",
                           "\xFF",
                           "<video src=x></video>",
                           "<svg></svg>",
                           "<script>x</script>",
                           "<custom>x</custom>",
                           "</p>",
                           "<b",
                           "<p>x</b>"}) {
    EXPECT_FALSE(sanitizeSimpleHTML(body).has_value()) << body;
  }
  std::string many_attributes = "<b";
  // Counting up to and including kMaxAttributes gives one attribute more than the limit, all with
  // different names: a limit of 3 would give a0, a1, a2 and a3.
  for (size_t i = 0; i <= kMaxAttributes; ++i) many_attributes += " a" + std::to_string(i);
  EXPECT_FALSE(sanitizeSimpleHTML(many_attributes + ">x</b>").has_value());
}

}  // namespace
}  // namespace nb::sanitize_detail
