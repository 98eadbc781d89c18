// Known ways around HTML cleaners. None may leave anything in the output that runs script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body/sanitize/sanitize.h"
#include "core/web/text.h"
#include "safe_html_check.h"

namespace nb {
namespace {

using namespace std::string_literals;

// A function-local static: the table is built on the first call, and both corpus loops read it by
// reference. Entries are cleaned one at a time and must not be joined, because several stop inside
// a tag or a quoted value and would swallow the start of the next one.
const std::vector<std::string>& corpus() {
  // Adjacent literals with no comma between them become one entry, as in the two-line address made
  // of decimal references, so a comma forgotten after an entry silently merges two inputs into
  // one. The entry with null bytes needs its s suffix: a plain literal turned into std::string
  // stops at the first null and would keep just the four characters before it. A hex escape takes
  // in all hex digits that follow it, so the text right after one has to begin with some other
  // character, as it does here.
  static const std::vector<std::string> kVectors = {
      // Script elements, whole, split, nested, unclosed, in odd cases and encodings.
      "<script>alert(1)</script>",
      "<scr<script>ipt>alert(1)</scr</script>ipt>",
      "<SCRIPT SRC=//evil.example/x.js></SCRIPT>",
      "<script/src=data:,alert(1)></script>",
      "<script",
      "<scr\0ipt>alert(1)</scr\0ipt>"s,
      "\xE0<script>alert(1)</script>",
      "\"><script>alert(1)</script>",
      "<textarea><script>alert(1)</script></textarea>",
      "<title><script>alert(1)</script></title>",
      "<xmp><script>alert(1)</script></xmp>",
      "<noembed><script>alert(1)</script></noembed>",
      "<plaintext><script>alert(1)</script>",
      "<template><script>alert(1)</script></template>",
      // Event handlers, with and without white space in front.
      "<img src=x onerror=alert(1)>",
      "<img src=x onerror=\"alert(1)\"//>",
      "<img/src=x/onerror=alert(1)>",
      "<img src=\"x\"onerror=\"alert(1)\">",
      "<img src=`x` onerror=alert(1)>",
      "<p ONCLICK=\"alert(1)\">x</p>",
      "<input onfocus=alert(1) autofocus>",
      "<details open ontoggle=alert(1)>",
      "<body onload=alert(1)>",
      "<frameset onload=alert(1)>",
      "<marquee onstart=alert(1)>x</marquee>",
      "<video><source onerror=alert(1)></video>",
      "<video src=x onerror=alert(1)>",
      "<img src=\"x\" alt=\"\"><script>alert(1)</script>\">",
      // Script addresses, encoded, split and padded.
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"&#106;avascript:alert(1)\">x</a>",
      "<a href=\"&#x6A;&#x61;&#x76;&#x61;script:alert(1)\">x</a>",
      "<a href=\"&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105"
      "&#0000112&#0000116&#0000058alert(1)\">x</a>",
      "<a href=\"javascript&colon;alert(1)\">x</a>",
      "<a href=\"jav\tascript:alert(1)\">x</a>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"java\nscript:alert(1)\">x</a>",
      "<a href=\"&Tab;javascript:alert(1)\">x</a>",
      "<a href=\" \x01javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=javascript:alert(1)>x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\"livescript:alert(1)\">x</a>",
      "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
      "<a href=\"data:text/html,data:image/png,<script>alert(1)</script>\">x</a>",
      "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
      "<img src=\"data:image/png <script>\">",
      "<a href=\"javascript:alert(1)",
      "<iframe src=\"javascript:alert(1)\"></iframe>",
      "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<object data=\"javascript:alert(1)\"></object>",
      "<embed src=\"javascript:alert(1)\">",
      "<form action=\"javascript:alert(1)\"><input type=submit></form>",
      "<button formaction=\"javascript:alert(1)\">x</button>",
      "<isindex action=javascript:alert(1) type=image>",
      "<table background=\"javascript:alert(1)\"><td background=javascript:alert(1)>x",
      "<video poster=javascript:alert(1)></video>",
      "<audio src=\"javascript:alert(1)\"></audio>",
      "<video src=\"//evil.example/x.mp4\" onloadstart=alert(1)></video>",
      "<base href=\"javascript:alert(1)//\">",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<link rel=import href=\"data:text/html,<script>alert(1)</script>\">",
      // Foreign content and parser-differential (mutation) tricks.
      "<svg onload=alert(1)>",
      "<svg><script>alert(1)</script></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<svg><animate onbegin=alert(1) attributeName=x dur=1s>",
      "<svg><style><img src=x onerror=alert(1)></style></svg>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<select><style><img src=x onerror=alert(1)></style></select>",
      "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
      // Styles.
      "<div style=\"width: expression(alert(1))\">x</div>",
      "<div style=\"x:expr/**/ession(alert(1))\">x</div>",
      "<div style=\"w\\idth: expr\\65 ssion(alert(1))\">x</div>",
      "<div style=\"background-image: url('javascript:alert(1)')\">x</div>",
      "<div style=\"list-style: url(  &#106;avascript:alert(1))\">x</div>",
      "<div style=\"behavior: url(x.htc)\">x</div>",
      "<div style=\"-moz-binding: url(x.xml#xss)\">x</div>",
      "<style>@import 'javascript:alert(1)';</style>",
      "<div style=\"font-family: a; } body { background: url(javascript:alert(1))\">x</div>",
      // Comments, conditional comments, CDATA.
      "<!--<script>alert(1)</script>-->",
      "<!-- <!-- --><script>alert(1)</script> -->",
      "<!--><script>alert(1)</script>-->",
      "<!--[if gte IE 4]><script>alert(1)</script><![endif]-->",
      "<![CDATA[<script>alert(1)</script>]]>",
      "<![CDATA[><img src=x onerror=alert(1)>]]>",
      "<? x><img src=x onerror=alert(1)>",
      // Unclosed tags and quotes.
      "<img src=x onerror=alert(1)",
      "<a href='x' onclick='alert(1)",
      "<p title=\"a\" onmouseover=alert(1) x=\"",
  };
  return kVectors;
}

// Does not pin the cleaned text, so a change in what the cleaner keeps still passes as long as the
// checker finds nothing in the result.
TEST(XSSCorpus, NothingExecutableSurvives) {
  for (const std::string& vector : corpus()) {
    std::string out = SanitizeRichHTML(vector);
    // An empty result from unsafeParts means that it found nothing; otherwise the failure shows
    // what it returned next to the input and the output. EXPECT rather than ASSERT lets the loop
    // go on, so one run reports all failing entries.
    EXPECT_EQ(testing::unsafeParts(out), "") << "input: " << vector << "\noutput: " << out;
  }
}

TEST(XSSCorpus, CleanedOutputIsStable) {
  // Output parsed and cleaned again comes out the same (but for the trimming of its ends):
  // nothing changes meaning on reparsing.
  for (const std::string& vector : corpus()) {
    // The first pass just supplies the text under test. It is not compared with the entry, since
    // cleaning is expected to change that.
    std::string out = SanitizeRichHTML(vector);
    // Here the cleaned output is itself the input, so a difference means that it was read back as
    // something else or that a rule took effect which had not in the first round. Trimming is
    // applied on the expected side alone: if out ended in a newline, the second pass would have to
    // return it without that newline, and a change anywhere else fails.
    EXPECT_EQ(SanitizeRichHTML(out), trimSpace(out)) << "input: " << vector;
  }
}

// Hands raw strings to unsafeParts without cleaning them. The samples cover separate kinds: a
// script element, an event handler, a script address hidden by a character reference, a data
// address with an HTML type, an svg element, a style expression and a frame with srcdoc. A check
// added to unsafeParts needs a sample here to have the same backing.
TEST(XSSCorpus, CheckerFindsWhatItLooksFor) {
  // The checker itself must see the attacks, or the corpus test proves nothing.
  for (const char* unsafe :
       {"<script>x</script>", "<img src=x onerror=y>", "<a href=\"&#106;avascript:x\">",
        "<a href=\"data:text/html,x\">", "<svg></svg>", "<p style=\"x:expression(y)\">",
        "<iframe srcdoc=x></iframe>"}) {
    EXPECT_NE(testing::unsafeParts(unsafe), "") << unsafe;
  }
}

}  // namespace
}  // namespace nb
