#include <gtest/gtest.h>

#include <random>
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

// What editors and members write to lay out text, tables and pictures stays as written.
TEST(ScrubInlineStyle, KeepsTheStylingBodiesUse) {
  for (const char* style : {
           "font-size: 18px",
           "font-weight: bold; font-style: italic; text-decoration: underline wavy #f00",
           "font-family: 微软雅黑, \"Microsoft YaHei\", serif; line-height: 1.5",
           "text-align: center; text-indent: 2em; padding-left: 30px",
           "width: 200px; vertical-align: top",
           "width: 600px; height: 400px; float: left; margin: 0 10px 10px 0",
           "margin: 0 auto; max-width: 100%; display: block",
           "border-collapse: collapse; border: 1px solid rgb(204, 204, 204)",
           "border-color: #ccc; border-radius: 4px; border-left: 3px double",
           "WIDTH: 72EM; Height: 50%; min-height: 0",
           "background-image: linear-gradient(to right, #fff, rgba(0, 0, 0, .5) 40%)",
           "list-style-type: lower-roman; white-space: pre-wrap; word-break: break-all",
       }) {
    EXPECT_EQ(scrubInlineStyle(style), style);
  }
}

TEST(ScrubInlineStyle, DropsColoursAndScriptableDeclarations) {
  const std::vector<StyleCase> cases = {
      {"color: red; font-weight: bold", "font-weight: bold"},
      {"font-weight: bold; COLOR:red;", "font-weight: bold"},
      {"background: #000", ""},
      {"background-color:blue;border-color:red", "border-color:red"},
      {" ; ;font-size:12px;;  ;text-align:center ; ", "font-size:12px;text-align:center"},
      {"font-family: \"a;color:red\"", "font-family: \"a;color:red\""},
      {"width: expression(alert(1)); height: 1px", "height: 1px"},
      {"width: EXPRESSION (alert(1))", ""},
      // Backgrounds fetch nothing: no url(), whatever the address.
      {"background-image: url(/attach/a.png); margin: 0", "margin: 0"},
      {"background-image: url('javascript:alert(1)')", ""},
      {"background-image: url(\"data:image/png;base64,AA\")", ""},
      {"background-image: linear-gradient(red, url(x.png))", ""},
      {"list-style-image: url(data:text/html,x)", ""},
      {"list-style: url(x.png) inside", ""},
      {"behavior: url(x.htc)", ""},
      {"-moz-binding: url(x.xml)", ""},
      {"wid\\th: 1px", ""},
      {"font-family: a\\62", ""},
      {"width: 1px /* c */", ""},
      {"@import 'x.css'", ""},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(scrubInlineStyle(c.style), c.want) << c.style;
}

// Nothing that lets a box move over the page, grow past the column or pull itself out of its
// place stays: placement, transforms, zoom, offset paths, viewport units, negative margins.
TEST(ScrubInlineStyle, DropsWhatCouldCarryABodyOutOfItsBox) {
  const std::vector<StyleCase> cases = {
      {"position: fixed; top: 0; left: 0; width: 100vw; height: 100vh", ""},
      {"transform: translate(0, -300px); margin: 0", "margin: 0"},
      {"-webkit-transform: scale(40); transform-origin: 0 0; translate: 10px", ""},
      {"inset: 0; inset-block-start: 0; INSET-inline: 0", ""},
      {"min-height: calc(50.5DVH + 1px); max-width: 90vmax; width: 1vw", ""},
      {"max-width: none; height: 12em; padding: 1vmin", "height: 12em"},
      {"POSITION:absolute;Z-Index:2147483647;margin:0", "margin:0"},
      {"position: relative; display: flex; float: left; text-align: center",
       "display: flex; float: left; text-align: center"},
      {"font-family: \"position: fixed\"", "font-family: \"position: fixed\""},
      {"scale:80", ""},
      {"zoom:60", ""},
      {"rotate:180deg;width:4000px;height:4000px;margin-top:-2000px", ""},
      {"margin:-3000px 0 0 -3000px;width:9000px;height:9000px", ""},
      {"width:1000%;height:3000px;margin-left:-500%;margin-top:-1500px", ""},
      {"offset-path: path('M0 0'); offset-distance: 50%; offset: none", ""},
      {"margin: 0 0 0 -1px; text-indent: -9999px; letter-spacing: -2px", ""},
      // Sizes end at the column (1152px, 72em, 100%); spacing at 160px or half the column.
      {"width: 1152px; width: 1153px; width: 12in; width: 100%; width: 100.5%",
       "width: 1152px; width: 12in; width: 100%"},
      {"height: 73em; max-height: 12.5in; min-width: 101%", ""},
      {"padding: 160px; padding: 161px; margin-left: 50%; margin-left: 51%",
       "padding: 160px; margin-left: 50%"},
      {"font-size: 96px; font-size: 97px; font-size: 6rem; font-size: 7rem",
       "font-size: 96px; font-size: 6rem"},
      {"border: 16px solid; border: 17px solid; border-width: 1px 40px", "border: 16px solid"},
      {"width: 10px !important; width: var(--w); width: calc(100% + 1px); width: 5", ""},
      {"width: attr(data-w px); width: env(safe-area-inset-left); width: 1e3px", ""},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(scrubInlineStyle(c.style), c.want) << c.style;
}

// A font size relative to the parent's may only keep or shrink it: nested spans of 600% would
// otherwise grow by six at every level, to the browser's largest font.
TEST(ScrubInlineStyle, KeepsOnlyFontSizesThatCannotGrowWithNesting) {
  const std::vector<StyleCase> cases = {
      {"font-size: 600%", ""},
      {"font-size: 100%; font-size: 100.5%; font-size: 80%", "font-size: 100%; font-size: 80%"},
      {"font-size: 1em; font-size: 1.2em; font-size: 0.8EM", "font-size: 1em; font-size: 0.8EM"},
      {"font-size: 2ex; font-size: 1ch; font-size: larger; font-size: smaller",
       "font-size: 1ch; font-size: smaller"},
      {"font-size: xxx-large; font-size: 14pt; font-size: 1.5rem",
       "font-size: xxx-large; font-size: 14pt; font-size: 1.5rem"},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(scrubInlineStyle(c.style), c.want) << c.style;
}

// A value is kept only when it reads the same to this check as to a browser: balanced quotes
// and brackets, tokens standing apart, known functions with plain arguments.
TEST(ScrubInlineStyle, ReadsValuesStrictly) {
  for (const char* style : {
           "font-family: \"a",
           "font-family: 'a\nb'",
           "width: 10px)",
           "width: (10px)",
           "font-size: 12px/1.5",
           "font-weight: bold\"x\"",
           "border-color: rgb(var(--x))",
           "border-color: rgb(rgb(0, 0, 0))",
           "border-color: #ggg",
           "border-color: #12345",
           "width: 10.px",
           "width: --x",
           "font-weight: bold }",
           "display: block <x>",
           "text-align",
           "te xt-align: left",
           "-webkit-text-align: left",
       }) {
    EXPECT_EQ(scrubInlineStyle(style), "") << style;
  }
}

// The text outside quoted strings, where a mark means what it says.
std::string outsideStrings(std::string_view style) {
  std::string outside;
  char quote = 0;
  for (char c : style) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      outside.push_back(c);
    }
  }
  return outside;
}

// Random declarations built from CSS pieces: what stays reads the same when checked again, so
// no kept piece changes meaning once joined to the others, and carries nothing that could fetch
// or compute.
TEST(ScrubInlineStyle, KeepsOnlyWhatReadsTheSameAgain) {
  const std::vector<std::string> names = {"width", "margin", "font-family", "border",
                                          "color", "zoom",   "font-size",   "x"};
  const std::vector<std::string> values = {
      "12px", "-5px", "100%",    "9999px",     "1e3",        "0",        "#fff",      "solid",
      "auto", "a",    "\"b;c\"", "'d",         "rgb(1,2,3)", "rgb(",     ")",         ",",
      "\\",   "/*",   "*/",      "!important", "url(x)",     "var(--x)", "calc(1px)", "expression(",
      ":",    ";",    "\n",      "{",          "}",          "\"",       " "};
  std::mt19937 random(20261216);
  const auto pick = [&](const std::vector<std::string>& list) -> const std::string& {
    return list[random() % list.size()];
  };
  for (int round = 0; round < 20000; ++round) {
    std::string style;
    for (int declarations = 1 + static_cast<int>(random() % 4); declarations > 0; --declarations) {
      style += pick(names) + ":";
      for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) style += " " + pick(values);
      style += ";";
    }
    const std::string kept = scrubInlineStyle(style);
    EXPECT_EQ(scrubInlineStyle(kept), kept) << style;
    for (const char* mark : {"\\", "/*", "!", "url(", "var(", "calc(", "expression("}) {
      EXPECT_EQ(outsideStrings(kept).find(mark), std::string::npos) << style;
    }
  }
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
