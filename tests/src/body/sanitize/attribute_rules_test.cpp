#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body/sanitize/allow_list.h"
#include "body/sanitize/inline_style.h"
#include "body/sanitize/url_check.h"

namespace nb::sanitize_detail {
namespace {

struct StyleCase {
  std::string style;
  std::string want;
};

TEST(ScrubInlineStyle, DropsColoursAndScriptableDeclarations) {
  const std::vector<StyleCase> cases = {
      {"color: red; font-weight: bold", "font-weight: bold"},
      {"font-weight: bold; COLOR:red;", "font-weight: bold"},
      {"background: #000", ""},
      {"background-color:blue;border-color:red", "border-color:red"},
      {" ; ;font-size:12px;;  ;text-align:center ; ", "font-size:12px;text-align:center"},
      {"background-image: url(/attach/a.png); margin: 0",
       "background-image: url(/attach/a.png); margin: 0"},
      {"font-family: \"a;color:red\"", "font-family: \"a;color:red\""},
      {"width: expression(alert(1)); height: 1px", "height: 1px"},
      {"width: EXPRESSION (alert(1))", ""},
      {"background-image: url('javascript:alert(1)')", ""},
      {"background-image: url(\"data:image/png;base64,AA\")",
       "background-image: url(\"data:image/png;base64,AA\")"},
      {"list-style-image: url(data:text/html,x)", ""},
      {"behavior: url(x.htc)", ""},
      {"-moz-binding: url(x.xml)", ""},
      {"wid\\th: 1px", ""},
      {"width: 1px /* c */", ""},
      {"@import 'x.css'", ""},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(scrubInlineStyle(c.style), c.want) << c.style;
}

TEST(ScrubInlineStyle, DropsPlacementSoABodyCannotCoverThePage) {
  const std::vector<StyleCase> cases = {
      {"position: fixed; top: 0; left: 0; width: 100vw; height: 100vh", "top: 0; left: 0"},
      {"transform: translate(0, -300px); margin: 0", "margin: 0"},
      {"-webkit-transform: scale(40); transform-origin: 0 0; translate: 10px", ""},
      {"inset: 0; inset-block-start: 0; INSET-inline: 0", ""},
      {"min-height: calc(50.5DVH + 1px); max-width: 90vmax; width: 1vw", ""},
      {"max-width: none; height: 12em; padding: 1vmin", "max-width: none; height: 12em"},
      // Words that only contain the units stay.
      {"font-family: vhx, vwide; width: 100%", "font-family: vhx, vwide; width: 100%"},
      {"POSITION:absolute;Z-Index:2147483647;margin:0", "margin:0"},
      {" position : sticky ", ""},
      {"z-index: 9", ""},
      {"position: relative; display: flex; float: left; text-align: center",
       "display: flex; float: left; text-align: center"},
      // Names that only contain the words stay.
      {"background-position: center; list-style-position: inside",
       "background-position: center; list-style-position: inside"},
      {"font-family: \"position: fixed\"", "font-family: \"position: fixed\""},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(scrubInlineStyle(c.style), c.want) << c.style;
}

// Only the class names the site's own renderer writes stay: the site's page styles (a fixed
// banner, a dialog) are not for bodies to wear.
TEST(KeepOwnClasses, KeepsRendererClassesOnly) {
  const std::vector<StyleCase> cases = {
      {"cookie-consent", ""},
      {"language-cpp", "language-cpp"},
      {" language-c++\tlanguage-objective-c cookie-consent task-list-item ",
       "language-c++ language-objective-c task-list-item"},
      {"table-wrap nb-md-table-wrap", "table-wrap nb-md-table-wrap"},
      {"nb-md-table modal-backdrop site-header", "nb-md-table"},
      {"language-", ""},
      {"language-x\"onclick", ""},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(keepOwnClasses(c.style), c.want) << c.style;
}

TEST(IsSafeURL, JudgesTheSchemeAsABrowserReadsIt) {
  for (const char* safe :
       {"", "#top", "/t/1", "t/1?a=b:c", "//x.org/a", "https://x.org", "HTTP://x.org", "ftp://x",
        "mailto:a@b.c", "tel:+1", "magnet:?xt=urn:x", "data:image/png;base64,AA",
        "DATA:image/JPEG,xx", "data:image/webp;base64,AA", "\x01java\x01script:x",
        "\xC2\xA0javascript:x"}) {
    EXPECT_TRUE(isSafeURL(safe)) << safe;
  }
  for (const char* unsafe :
       {"javascript:alert(1)", " JavaScript:x", "\x01\x02javascript:x", "java\tscript:x",
        "jav\na\rscript:x", "vbscript:x", "livescript:x", "file:///etc/passwd", "data:text/html,x",
        "data:image/svg+xml,<svg>", "data:image/png", "data:,x", "ms-msdt:x", "x-y.z+w:1"}) {
    EXPECT_FALSE(isSafeURL(unsafe)) << unsafe;
  }
}

}  // namespace
}  // namespace nb::sanitize_detail
