// A body cannot offer the page's scripts one of their own hooks: no data attribute of its
// author reaches the page, whatever kind of body it is, while the site's own image attributes
// that the enrichment and the lazy-image loader read stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "body/render/body.h"
#include "link_check.h"

namespace nb {
namespace {

using testing_support::pageHooks;

constexpr char kHooks[] =
    "<div data-report-dialog data-thread-message><a href=\"#x\" data-consent=\"all\">Show "
    "spoiler</a></div><p data-share-qr data-pin=\"1\" data-vote=\"1\" DATA-THREAD "
    "data-x:y=\"1\">b</p>";

struct Body {
  const char* name;
  std::string body;
};

void PrintTo(const Body& body, std::ostream* os) { *os << body.name; }

class MemberHooks : public testing::TestWithParam<Body> {};

TEST_P(MemberHooks, NeverReachThePage) {
  const std::string html = RenderBody(GetParam().body);
  EXPECT_THAT(pageHooks(html), testing::IsEmpty()) << html;
  EXPECT_NE(html.find("spoiler"), std::string::npos) << html;
}

INSTANTIATE_TEST_SUITE_P(
    BodyKinds, MemberHooks,
    testing::Values(
        Body{"rich-editor HTML", kHooks},
        Body{"HTML through the full parser", std::string("<section>") + kHooks + "</section>"},
        Body{"HTML with a pipe table", std::string(kHooks) + "<p>a | b<br>---|---<br>1 | 2</p>"},
        Body{"loose HTML rendered as Markdown",
             "<p data-report-dialog>a | b<br>---|---<br>1 | 2 <span data-pin>spoiler</span></p>"},
        Body{"raw HTML in Markdown",
             "# Spoiler\n\n<DIV\tdata-report-dialog data-thread-message>spoiler</DIV>\n\n"
             "* <SPAN\tdata-share-qr>x</SPAN>"},
        Body{"ids and names",
             "<h6 id=\"report-dialog\" data-pin>spoiler</h6>"
             "<a name=\"comment-1\" data-consent=\"all\">x</a>"}));

TEST(MemberHooks, TheSiteOwnImageAttributesStay) {
  EXPECT_EQ(RenderBody("<p><img src=\"/attach/a.png\" data-src=\"/attach/b.png\" "
                       "data-original=\"/attach/b.png\" data-attach-key=\"quarnel_k1\" "
                       "data-share-qr alt=\"a\"></p>"),
            "<p><img src=\"/attach/a.png\" data-src=\"/attach/b.png\" "
            "data-original=\"/attach/b.png\" data-attach-key=\"quarnel_k1\" alt=\"a\" /></p>");
  EXPECT_EQ(RenderBody("<p><span data-src=\"/attach/b.png\" data-attach-key=\"k\">x</span></p>"),
            "<p><span>x</span></p>");
}

}  // namespace
}  // namespace nb
