// Every link of a body leaves with the site's rel, whatever shape its author gave it, and no
// page opened from a body gets hold of the forum tab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "body/render/body.h"
#include "body/render/legacy_markdown.h"
#include "link_check.h"

namespace nb {
namespace {

using testing_support::linkProblems;

// The name only labels a failure, while the body is the raw input handed to RenderBody. There is
// no expected HTML here, because the test judges the output by rule and leaves its exact form
// open.
struct Shape {
  const char* name;
  const char* body;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace that
// declares Shape. Without it a failing parameter would be printed as the raw bytes of two
// pointers.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class LinkShape : public testing::TestWithParam<Shape> {};

// Renders one shape and lets linkProblems parse the result, so attribute order and quoting in the
// output don't matter. The HTML is streamed into both checks, since a finding says little without
// it.
TEST_P(LinkShape, LeavesWithTheSiteRel) {
  const std::string html = RenderBody(GetParam().body);
  const testing_support::LinkFinding finding = linkProblems(html);
  EXPECT_THAT(finding.problems, testing::IsEmpty()) << html;
  // A result without links has no problems either, so a renderer that simply dropped the anchor
  // would pass the check above. This line demands that the link survives.
  EXPECT_GE(finding.links, 1) << html;
}

// Many shapes carry text that a plain search for rel= or href= would misread: title="rel="
// contains the word but is no rel attribute, and href="#top" inside a title does not make the real
// address a fragment. Others vary quoting, case, address form or the parser that handles the body.
// The names contain blanks and signs that GoogleTest forbids in test names, so the instances are
// numbered, and a shape inserted in the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, LinkShape,
    testing::Values(
        Shape{"rel opener",
              "<p><a href=\"https://other.example/x\" rel=\"opener\" "
              "target=\"_blank\">x</a></p>"},
        Shape{"opener among harmless values",
              "<p><a href=\"https://other.example/x\" rel=\"me opener noreferrer\" "
              "target=\"_blank\">x</a></p>"},
        Shape{"opener written with a character reference",
              "<p><a href=\"https://other.example/x\" rel=\"&#111;pener\" target=_blank>x</a></p>"},
        Shape{"opener first of two rels",
              "<p><a rel=opener rel=noopener "
              "href=\"https://other.example/x\" target=_blank>x</a></p>"},
        Shape{"rel= inside a title",
              "<p><a title=\"rel=\" href=\"https://other.example/x\" target=\"_blank\">x</a></p>"},
        Shape{"href= inside a title pointing at a fragment",
              "<p><a title='href=\"#top\"' href=\"https://other.example/x\" "
              "target=\"_blank\">x</a></p>"},
        Shape{"rel= and href= inside a data value",
              "<p><a data-note=\"rel=me href=#x\" href=\"https://other.example/x\" "
              "target=\"_blank\">x</a></p>"},
        Shape{"quotes inside values",
              "<p><a title=\"it's &quot;rel=x&quot;\" href='https://other.example/\"q' "
              "target=\"_blank\">x</a></p>"},
        Shape{"greater-than sign inside a value",
              "<p><a title=\"a>b rel=x\" href=\"https://other.example/x\" target=_blank>x</a></p>"},
        Shape{"upper case",
              "<P><A HREF=\"https://other.example/x\" REL=\"OPENER\" "
              "TARGET=\"_BLANK\">x</A></P>"},
        Shape{"leading blanks in the address",
              "<p><a href=\"  \thttps://other.example/x\" target=\"_blank\">x</a></p>"},
        Shape{"unquoted address", "<p><a href=https://other.example/x target=_blank>x</a></p>"},
        Shape{"protocol-relative", "<p><a href=\"//other.example/x\" target=\"_blank\">x</a></p>"},
        Shape{"named target",
              "<p><a href=\"https://other.example/x\" rel=\"nofollow\" "
              "target=\"forum\">x</a></p>"},
        Shape{"through the full parser",
              "<section><a href=\"https://other.example/x\" rel=\"opener\" "
              "target=\"_blank\">x</a></section>"},
        Shape{"inside SVG",
              "<svg><a href=\"https://other.example/x\" rel=\"opener\" "
              "target=\"_blank\"><text>x</text></a></svg>"},
        Shape{"inside a MathML text",
              "<math><mtext><a href=\"https://other.example/x\" rel=\"opener\" "
              "target=\"_blank\">x</a></mtext></math>"},
        Shape{"markdown link", "see [x](https://other.example/x \"rel=\")"},
        Shape{"markdown autolink", "see https://other.example/x?rel=1 here"},
        Shape{
            "raw HTML in markdown",
            "# Links\n\nsee <A\tHREF=\"https://other.example/x\" rel=opener target=_blank>x</A>"}));

// The older path takes two calls, first renderBodyLegacy and then enhanceBodyHTML on its output,
// and only the final HTML is judged.
TEST(LinkShapes, LegacyMarkdownLinksLeaveWithTheSiteRel) {
  for (const char* body :
       {"[x](https://other.example/?rel=1 \"rel=\")", "[x](//other.example/x)", "[x](/t/1)"}) {
    const std::string html = enhanceBodyHTML(renderBodyLegacy(body));
    const testing_support::LinkFinding finding = linkProblems(html);
    EXPECT_THAT(finding.problems, testing::IsEmpty()) << html;
    // Each body holds one link, so the count is exact. The address /t/1 counts too, because
    // whatever is not a fragment leads away from the page.
    EXPECT_EQ(finding.links, 1) << html;
  }
}

TEST(LinkShapes, AServedOpenerLinkKeepsOnlyItsHarmlessValues) {
  // Values are compared without regard to case: from "Opener ME" the opener goes, and ME follows
  // the site's three values in lower case.
  EXPECT_EQ(RenderBody("<p><a href=\"https://other.example/x\" rel=\"Opener ME\" "
                       "target=\"_blank\">x</a></p>"),
            "<p><a href=\"https://other.example/x\" rel=\"nofollow ugc noopener me\" "
            "target=\"_blank\">x</a></p>");
  // The title keeps its text rel= untouched, and since the anchor has no rel of its own, a new one
  // appears between href and target.
  EXPECT_EQ(RenderBody("<p><a title=\"rel=\" href=\"https://other.example/x\" "
                       "target=\"_blank\">x</a></p>"),
            "<p><a title=\"rel=\" href=\"https://other.example/x\" rel=\"nofollow ugc noopener\" "
            "target=\"_blank\">x</a></p>");
}

TEST(LinkShapes, LinksWithinThePageStayInTheTab) {
  // A fragment gets no rel. Its address takes the user-content- prefix that heading ids also
  // carry, otherwise the link would miss its heading.
  EXPECT_EQ(RenderBody("<p><a href=\"#notes\">notes</a></p>"),
            "<p><a href=\"#user-content-notes\">notes</a></p>");
  const std::string html = RenderBody("<p><a href=\"#notes\" target=\"_blank\">notes</a></p>");
  // The exact markup is left open here: linkProblems accepts an anchor without a target as well as
  // one whose target comes with noopener.
  EXPECT_THAT(linkProblems(html).problems, testing::IsEmpty()) << html;
}

// Elements other than anchors that can navigate, with or without a target, never reach a page.
TEST(LinkShapes, NoOtherElementNavigates) {
  for (const char* body :
       {"<p><map name=m><area href=\"https://other.example/\" target=\"_blank\"></map></p>",
        "<form action=\"https://other.example/\" target=\"_blank\"><button>go</button></form>",
        "<p><base href=\"https://other.example/\" target=\"_blank\">x</p>"}) {
    const std::string html = RenderBody(body);
    const testing_support::LinkFinding finding = linkProblems(html);
    EXPECT_THAT(finding.problems, testing::IsEmpty()) << html;
    EXPECT_EQ(finding.links, 0) << html;
    // This searches the whole output, visible text included, so a body added to the list must not
    // use the word in its text.
    EXPECT_EQ(html.find("target"), std::string::npos) << html;
  }
}

}  // namespace
}  // namespace nb
