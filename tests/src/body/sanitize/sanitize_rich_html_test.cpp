/*
 * Compares the complete output of SanitizeRichHTML with the expected HTML, one small body at a
 * time. All cases run through one parameterised test, and the groups below supply only data, so
 * covering another input takes a new Case and no new code. The comparison is exact: a change in
 * attribute order, in blanks or in how void elements are closed fails here even when a browser
 * would show the same page. Several cases wrap their content in a section or use a table to send
 * it through the full parser, so a rule changed for plain markup must hold there too.
 */
#include <gtest/gtest.h>

#include <string>

#include "body/sanitize/sanitize.h"

namespace nb {
namespace {

// An aggregate filled by position: name, html, want. All three are strings, so swapping the last
// two still compiles and would test the wrong direction. Where input and result are meant to be
// equal, the text is written out twice, which keeps each case readable by itself but means that
// both copies need the edit.
struct Case {
  // Shown in failure messages through PrintTo, but not part of the test's own name. The groups
  // pass no name generator, so GoogleTest numbers their cases from 0: the one called "empty" is
  // Basics/SanitizeGolden.WritesExpectedHTML/0. That is why a name may contain blanks and
  // punctuation, and why a case inserted in the middle of a group shifts the numbers that a test
  // filter would use for those after it.
  std::string name;
  // The body as its author would send it, handed over without any preparation. Neighbouring C++
  // literals join without a separator, so a line break in the source adds nothing and only a
  // written \n puts one into the body. Escapes are resolved by the compiler: the \t inside a
  // scheme is a real tab by the time the sanitiser reads it, whereas character references such as
  // &#106; arrive undecoded.
  std::string html;
  // The whole result, not a fragment to search for, and empty when nothing of the body remains.
  // Attributes stand in the order in which the sanitiser writes them, which need not be that of
  // the input: in "first rel counts" the input has rel before href and the result has href first.
  // A case with several attributes therefore has to list them in output order.
  std::string want;
};

// GoogleTest finds this function through the namespace of its argument, so it must stay in the
// same namespace as Case. Without it GoogleTest would have no readable form for the struct and
// would fall back to dumping its bytes, which for three strings says little about which case
// failed.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Carries nothing but the parameter type, which makes GetParam() return a Case. There is no set-up
// and no shared state, so no case can depend on an earlier one; each counts as a test of its own,
// and one failure does not stop the rest.
class SanitizeGolden : public ::testing::TestWithParam<Case> {};

// Runs once for each Case of each group instantiated below. The first macro argument of a group,
// such as Links, becomes the prefix of its test names, so two groups of this suite must not use
// the same one.
TEST_P(SanitizeGolden, WritesExpectedHTML) {
  // The input is added to the message because GoogleTest itself prints only the two outputs and,
  // through PrintTo, the name of the case.
  EXPECT_EQ(SanitizeRichHTML(GetParam().html), GetParam().want) << GetParam().html;
}

// The player that several MediaPlayers cases expect for the same source address. Only that address
// comes from the author: autoplay, onplay and a nested track leave no trace, while the class,
// controls, preload and playsinline are there whatever the body said. As it is a character array,
// a case that adds text after the player has to turn it into a std::string first, since two arrays
// cannot be joined with a plus sign.
const char kVideo[] =
    "<video class=\"nb-media-player\" controls preload=\"none\" playsinline "
    "src=\"https://cdn.example.com/a.mp4\"></video>";

// Ordinary markup, which should come through with as little change as possible. In the Markdown
// case only the id changes, by its prefix, and references such as &#34; keep the form in which
// they were written. An HTML parser drops one newline right after a pre start tag, so both must be
// written or the blank line would be lost when a browser reads the result. The tbody a parser
// supplies for a bare table is not written out. In the misnested case the end of b also closes i,
// which is then opened again around the 3.
INSTANTIATE_TEST_SUITE_P(
    Basics, SanitizeGolden,
    ::testing::Values(
        Case{"empty", "", ""}, Case{"white space only", " \n\t\r\n ", ""},
        Case{"trimmed", "  <p>a</p>\n", "<p>a</p>"},
        Case{"markdown output passes unchanged",
             "<h2 id=\"intro\">Intro</h2>\n<p>a &lt; b &amp;&amp; &#34;c&#39;<br />\nd</p>\n"
             "<ul>\n<li><strong>x</strong> <em>y</em> <code>z</code></li>\n</ul>\n"
             "<pre><code class=\"language-js\">if (a &lt; b) {}\n</code></pre>",
             "<h2 id=\"user-content-intro\">Intro</h2>\n<p>a &lt; b &amp;&amp; &#34;c&#39;<br />\nd</p>\n"
             "<ul>\n<li><strong>x</strong> <em>y</em> <code>z</code></li>\n</ul>\n"
             "<pre><code class=\"language-js\">if (a &lt; b) {}\n</code></pre>"},
        Case{"house table markup kept",
             "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\">\n<thead>\n"
             "<tr>\n<th align=\"left\">a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
             "<td align=\"right\">1</td>\n</tr>\n</tbody>\n</table></div>",
             "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\">\n<thead>\n"
             "<tr>\n<th align=\"left\">a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
             "<td align=\"right\">1</td>\n</tr>\n</tbody>\n</table></div>"},
        Case{"outbound link attributes kept",
             "<a href=\"https://x.org/?a=1&amp;b=2\" rel=\"nofollow ugc noopener\" "
             "target=\"_blank\">x</a>",
             "<a href=\"https://x.org/?a=1&amp;b=2\" rel=\"nofollow ugc noopener\" "
             "target=\"_blank\">x</a>"},
        Case{"rel me joins the site's rel", "<a href=\"https://me.example\" rel=\"me\">me</a>",
             "<a href=\"https://me.example\" rel=\"nofollow ugc noopener me\">me</a>"},
        Case{"h6 kept", "<h6>Title</h6>", "<h6>Title</h6>"},
        Case{"task list checkbox removed",
             "<ul><li class=\"task-list-item\"><input type=\"checkbox\" disabled=\"disabled\" "
             "checked=\"checked\" />done</li></ul>",
             "<ul><li class=\"task-list-item\">done</li></ul>"},
        Case{"editor markup with no-break spaces and sizes",
             "<p>a&nbsp;b <span style=\"font-size: 18px;\">c</span><font face=\"Arial\" "
             "size=\"3\">d</font></p>",
             "<p>a&nbsp;b <span style=\"font-size: 18px\">c</span><font face=\"Arial\" "
             "size=\"3\">d</font></p>"},
        Case{"void elements written XHTML style", "a<br>b<hr><img src=\"/attach/x.png\" alt=\"x\">",
             "a<br />b<hr /><img src=\"/attach/x.png\" alt=\"x\" />"},
        Case{"newline after pre kept", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        Case{"unknown elements unwrapped", "<custom-box>in <blink>side</blink></custom-box>",
             "in side"},
        Case{"comments removed", "a<!-- hidden <b>x</b> -->b", "ab"},
        Case{"implied table parts not added", "<table><tr><td>1</td></tr></table>",
             "<table><tr><td>1</td></tr></table>"},
        Case{"text around a tag-like less-than sign", "1 < 2 and 3 > 2", "1 &lt; 2 and 3 &gt; 2"},
        Case{"words like on= in text stay", "<p>Turn it on =now and color = red</p>",
             "<p>Turn it on =now and color = red</p>"},
        Case{"unclosed elements closed", "<p><b>bold", "<p><b>bold</b></p>"},
        Case{"misnested formatting repaired", "<b>1<i>2</b>3</i>", "<b>1<i>2</i></b><i>3</i>"}));

// Three outcomes to keep apart: a closed script or style goes with its content, elements such as
// iframe, svg and form lose only their tags, and a kept element may lose single attributes. An
// unclosed script loses just its tag, as otherwise the rest of the body would go with it. The form
// gives "Goto": Go from the button, t from the textarea, o from the option. Styles are filtered by
// declaration, so color goes while font-weight stays, and the attribute disappears once nothing is
// left in it. Classes are kept selectively: task-list-item stays in the group above, button goes
// here.
INSTANTIATE_TEST_SUITE_P(
    RemovedContent, SanitizeGolden,
    ::testing::Values(
        Case{"script with its content", "a<script>alert(1)</script>b", "ab"},
        Case{"unclosed script tag only", "a<script>b <i>c</i>", "ab <i>c</i>"},
        Case{"stray script end tag", "a</script>b", "ab"},
        Case{"style block", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
        Case{"iframe fallback text stays",
             "<iframe src=\"https://x\">fallback <b>text</b></iframe>", "fallback <b>text</b>"},
        Case{"form controls unwrapped",
             "<form action=\"/x\"><input name=a><button>Go</button><textarea>t</textarea>"
             "<select><option>o</option></select></form>",
             "Goto"},
        Case{"svg text stays", "<svg onload=alert(1)><text>hi</text></svg>", "hi"},
        Case{"object and embed", "<object data=\"x.swf\"><embed src=\"x.swf\">alt</object>", "alt"},
        Case{"head elements", "<link rel=stylesheet href=x><meta charset=utf-8><base href=/>a",
             "a"},
        Case{"event handlers", "<p onclick=\"x()\" ONMOUSEOVER='y()' onload=z>p</p>", "<p>p</p>"},
        Case{"colour attributes", "<font color=\"red\">r</font><td bgcolor=#fff>",
             "<font>r</font>"},
        Case{"colour declarations",
             "<p style=\"color: red; font-weight: bold\">a</p>"
             "<p style=\"background: #000\">b</p>"
             "<p style='background-color:blue;border-color:red'>c</p>",
             "<p style=\"font-weight: bold\">a</p><p>b</p><p style=\"border-color:red\">c</p>"},
        Case{"site classes and full-window boxes",
             "<div class=\"cookie-consent\" style=\"top:0;bottom:0;left:0;right:0;"
             "max-width:none\"><a class=\"button\" href=\"/login\">Sign in</a></div>"
             "<p class=\"x\" style=\"width:100vw;height:100vh;transform:scale(9)\">y</p>",
             "<div><a href=\"/login\" rel=\"nofollow ugc noopener\">Sign in</a></div><p>y</p>"},
        Case{"background image address",
             "<div style=\"background-image: url(/attach/bg.png); font-size: 12px\">x</div>",
             "<div style=\"font-size: 12px\">x</div>"}));

// A refused address becomes # and the element stays with its text; such a link gets no rel,
// whereas an accepted one gets the site's. The scheme is judged after decoding: &#106; is j and
// &#x3A; a colon, so that case reads as javascript, and a tab inside the word does not hide it. A
// data address has to name an image type at its very start, so one that mentions image/png only
// later is refused, and so is SVG, which can carry script. Image attributes are judged one by one:
// data-src turns into # while data-original beside it is kept.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SanitizeGolden,
    ::testing::Values(
        Case{"javascript href double quoted", "<a href=\"javascript:alert(1)\">x</a>",
             "<a href=\"#\">x</a>"},
        Case{"javascript href single quoted", "<a href='  javascript:alert(1)'>x</a>",
             "<a href=\"#\">x</a>"},
        Case{"javascript href unquoted", "<a href=javascript:alert(1)>x</a>",
             "<a href=\"#\">x</a>"},
        Case{"upper-case attribute name", "<a HREF=\"JavaScript:alert(1)\">x</a>",
             "<a href=\"#\">x</a>"},
        Case{"javascript image source", "<img src=\"javascript:alert(1)\">", "<img src=\"#\" />"},
        Case{"entity-encoded scheme", "<a href=\"&#106;avascript&#x3A;alert(1)\">x</a>",
             "<a href=\"#\">x</a>"},
        Case{"tab-split scheme", "<a href=\"java\tscript:alert(1)\">x</a>", "<a href=\"#\">x</a>"},
        Case{"png data image stays", "<img src=\"data:image/png;base64,iVBORw0KGgo=\">",
             "<img src=\"data:image/png;base64,iVBORw0KGgo=\" />"},
        Case{"html data link", "<a href=\"data:text/html;base64,PHNjcmlwdD4=\">x</a>",
             "<a href=\"#\">x</a>"},
        Case{"data image named only later",
             "<a href=\"data:text/html,data:image/png,<script>alert(1)</script>\">x</a>",
             "<a href=\"#\">x</a>"},
        Case{"svg data image", "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
             "<img src=\"#\" />"},
        Case{"other schemes", "<a href=\"vbscript:x\">v</a><a href=\"mailto:a@b.c\">m</a>",
             "<a href=\"#\">v</a><a href=\"mailto:a@b.c\" rel=\"nofollow ugc noopener\">m</a>"},
        Case{"relative and protocol-relative links stay",
             "<a href=\"/t/1#c2\">a</a><a href=\"//x.org/y\">b</a>",
             "<a href=\"/t/1#c2\" rel=\"nofollow ugc noopener\">a</a>"
             "<a href=\"//x.org/y\" rel=\"nofollow ugc noopener\">b</a>"},
        Case{"lazy image addresses checked",
             "<img src=\"data:image/gif;base64,R0lGOD\" data-src=\"javascript:x\" "
             "data-original=\"/attach/a.png\">",
             "<img src=\"data:image/gif;base64,R0lGOD\" data-src=\"#\" "
             "data-original=\"/attach/a.png\" />"}));

// Size attributes are held to the bounds of the style properties they stand for: width and
// height to the column (1152px or 100%), borders and cell spacing to 16px, paddings and image
// spacing to 160px. A value a browser might read otherwise than plainly goes too.
INSTANTIATE_TEST_SUITE_P(
    SizeAttributes, SanitizeGolden,
    ::testing::Values(
        Case{"sizes within the column kept",
             "<table width=\"100%\" border=\"1\" cellpadding=\"4\" cellspacing=\"0\"><tr "
             "height=\"30\"><td width=\"1152\" height=\"50%\">a</td></tr></table>"
             "<hr width=\"50%\" size=\"2\"><img src=\"/attach/a.png\" alt=\"\" width=\"640px\" "
             "height=\" 480 \" hspace=\"160\" vspace=\"0\">",
             "<table width=\"100%\" border=\"1\" cellpadding=\"4\" cellspacing=\"0\"><tr "
             "height=\"30\"><td width=\"1152\" height=\"50%\">a</td></tr></table>"
             "<hr width=\"50%\" size=\"2\" /><img src=\"/attach/a.png\" alt=\"\" width=\"640px\" "
             "height=\" 480 \" hspace=\"160\" vspace=\"0\" />"},
        Case{"oversized table and rule",
             "<table width=\"99999\" border=\"99999\" cellpadding=\"161\" cellspacing=\"17\">"
             "<tr height=\"99999\"><td width=\"1153\" height=\"101%\">a</td></tr></table>"
             "<hr width=99999 size=99999>",
             "<table><tr><td>a</td></tr></table><hr />"},
        Case{"oversized picture",
             "<img src=\"/attach/a.png\" alt=\"\" width=\"99999\" height=\"99999\" "
             "hspace=\"99999\" vspace=\"161\">",
             "<img src=\"/attach/a.png\" alt=\"\" />"},
        Case{"columns through the full parser",
             "<table><colgroup width=\"99999\"><col width=\"99999\"><col width=\"20%\">"
             "</colgroup><tr><td>a</td></tr></table>",
             "<table><colgroup><col /><col width=\"20%\" /></colgroup><tr><td>a</td></tr>"
             "</table>"},
        Case{"values read otherwise than plainly",
             "<table width=\"1e9\" border=\"10%\"><tr><td width=\"-1\" height=\"1,5\">a</td>"
             "<td width=\"50%x\" height=\"+5\">b</td><td width=\"\" height=\"0x10\">c</td></tr>"
             "</table>",
             "<table><tr><td>a</td><td>b</td><td>c</td></tr></table>"},
        Case{"font size attribute left to the browser's seven sizes",
             "<font size=\"7\">a</font><font size=\"+4\">b</font>",
             "<font size=\"7\">a</font><font size=\"+4\">b</font>"}));

// The author's element is not cleaned but replaced by a newly written player, with the address
// taken from src or data-src. A nested source element does not count: that video has no address of
// its own and goes together with its fallback text. A closed element always takes its content with
// it, while in one never closed only the start tag is replaced, because everything after it would
// otherwise be lost. An ampersand written as a reference in the input comes out as a single
// reference again, not escaped twice.
INSTANTIATE_TEST_SUITE_P(
    MediaPlayers, SanitizeGolden,
    ::testing::Values(
        Case{"video with absolute https source",
             "<video src=\"https://cdn.example.com/a.mp4\" autoplay onplay=x()>"
             "<track src=x>fallback</video>after",
             std::string(kVideo) + "after"},
        Case{"audio from attachments", "<audio controls src='/attach/a.mp3'></audio>",
             "<audio class=\"nb-media-player\" controls preload=\"none\" "
             "src=\"/attach/a.mp3\"></audio>"},
        Case{"source element only: element removed",
             "a<video controls><source src=\"https://cdn.example.com/a.mp4\">no video</video>b",
             "ab"},
        Case{"video never closed: text after stays",
             "<video src=\"https://cdn.example.com/a.mp4\">after <b>it</b>",
             std::string(kVideo) + "after <b>it</b>"},
        Case{"data-src counts as source",
             "<video data-src=\"https://cdn.example.com/a.mp4\"></video>", kVideo},
        Case{"refused source removes the element", "<video src=\"https://x/../a.mp4\"></video>x",
             "x"},
        Case{"source escaped", "<video src=\"https://x.org/a.mp4?a=1&amp;b=2\"></video>",
             "<video class=\"nb-media-player\" controls preload=\"none\" playsinline "
             "src=\"https://x.org/a.mp4?a=1&amp;b=2\"></video>"}));

// Ids and anchor names of a body live in its own space, so none takes over an anchor of the
// page (a comment's "#comment-12"); fragment links of the body follow them there.
INSTANTIATE_TEST_SUITE_P(
    OwnAnchors, SanitizeGolden,
    ::testing::Values(
        Case{"id prefixed", "<p id=\"comment-1\">x</p>",
             "<p id=\"user-content-comment-1\">x</p>"},
        Case{"anchor name prefixed", "<a name=\"comment-1\">x</a>",
             "<a name=\"user-content-comment-1\">x</a>"},
        Case{"fragment link follows", "<a href=\"#notes\">see</a><h3 id=\"notes\">Notes</h3>",
             "<a href=\"#user-content-notes\">see</a><h3 id=\"user-content-notes\">Notes</h3>"},
        Case{"fragment link with blanks", "<a href=\" #top \">up</a>",
             "<a href=\"#user-content-top\">up</a>"},
        Case{"cleaned twice, prefixed once",
             "<h2 id=\"user-content-a\">A</h2><a href=\"#user-content-a\">a</a>",
             "<h2 id=\"user-content-a\">A</h2><a href=\"#user-content-a\">a</a>"},
        Case{"entity-written id", "<div id=\"&#99;omment-2\">x</div>",
             "<div id=\"user-content-comment-2\">x</div>"},
        Case{"other links keep their addresses", "<a href=\"/t/1#comment-3\">c</a><a href=\"#\">top</a>",
             "<a href=\"/t/1#comment-3\" rel=\"nofollow ugc noopener\">c</a>"
             "<a href=\"#\">top</a>"},
        Case{"empty id dropped", "<span id=\"\">x</span>", "<span>x</span>"},
        Case{"references to ids follow them",
             "<table><tr><th id=\"h\">H</th><td headers=\" h  comment-5\">1</td></tr></table>"
             "<p aria-describedby=\"comment-5\" aria-label=\"kept\">p</p>",
             "<table><tr><th id=\"user-content-h\">H</th>"
             "<td headers=\"user-content-h user-content-comment-5\">1</td></tr></table>"
             "<p aria-describedby=\"user-content-comment-5\" aria-label=\"kept\">p</p>"},
        Case{"id in a table that needs the full parser",
             "<table><tr><td id=\"comment-4\">a</td></tr></table>",
             "<table><tr><td id=\"user-content-comment-4\">a</td></tr></table>"}));

// The server's answer markers open with "<nb:" (http/fresh_values.h): a body never writes one.
INSTANTIATE_TEST_SUITE_P(
    AnswerMarkers, SanitizeGolden,
    ::testing::Values(
        Case{"marker as a tag", "a<nb:0123456789abcdef0123456789abcdef0>b", "ab"},
        Case{"marker in text", "<p>a &lt;nb:0123456789abcdef0123456789abcdef0&gt;</p>",
             "<p>a &lt;nb:0123456789abcdef0123456789abcdef0&gt;</p>"},
        Case{"marker in an attribute",
             "<a title=\"<nb:0123456789abcdef0123456789abcdef0>\" href=\"/x\">a</a>",
             "<a title=\"&lt;nb:0123456789abcdef0123456789abcdef0&gt;\" href=\"/x\" "
             "rel=\"nofollow ugc noopener\">a</a>"}));

// A body's links always carry the site's rel; its author may add harmless values, never
// "opener", and any target brings "noopener". Both the quick writer (plain markup) and the full
// parser (a section) give the same answer.
INSTANTIATE_TEST_SUITE_P(
    Links, SanitizeGolden,
    ::testing::Values(
        Case{
            "rel opener", "<a href=\"https://o.example/\" rel=\"opener\" target=\"_blank\">x</a>",
            "<a href=\"https://o.example/\" rel=\"nofollow ugc noopener\" target=\"_blank\">x</a>"},
        Case{"rel opener through the full parser",
             "<section><a href=\"https://o.example/\" rel=\"opener\" "
             "target=\"_blank\">x</a></section>",
             "<section><a href=\"https://o.example/\" rel=\"nofollow ugc noopener\" "
             "target=\"_blank\">x</a></section>"},
        Case{"referenced opener and unknown values dropped",
             "<a href=\"/t/1\" rel=\"&#111;pener NoReferrer stylesheet me\">x</a>",
             "<a href=\"/t/1\" rel=\"nofollow ugc noopener noreferrer me\">x</a>"},
        Case{"first rel counts", "<a rel=\"opener\" rel=\"me\" href=\"/t/1\">x</a>",
             "<a href=\"/t/1\" rel=\"nofollow ugc noopener\">x</a>"},
        Case{"named target opens a new tab", "<a href=\"/t/1\" target=\"thread\">x</a>",
             "<a href=\"/t/1\" rel=\"nofollow ugc noopener\" target=\"_blank\">x</a>"},
        Case{"target keyword kept", "<a href=\"/t/1\" target=\"_TOP\">x</a>",
             "<a href=\"/t/1\" rel=\"nofollow ugc noopener\" target=\"_top\">x</a>"},
        Case{"fragment link keeps only what a target needs",
             "<a href=\"#n\" rel=\"opener\">n</a><a href=\"#n\" target=\"_blank\">n</a>",
             "<a href=\"#user-content-n\">n</a>"
             "<a href=\"#user-content-n\" rel=\"noopener\" target=\"_blank\">n</a>"},
        Case{"disarmed address leads nowhere", "<a href=\"javascript:x()\" rel=\"opener\">x</a>",
             "<a href=\"#\">x</a>"},
        Case{"anchor without address", "<a name=\"n\" target=\"_blank\">x</a>",
             "<a name=\"user-content-n\" rel=\"noopener\" target=\"_blank\">x</a>"}));

// The page's scripts find their own elements by data attributes: a body keeps none of its
// author's, except the image addresses and key that the site's own enrichment reads.
INSTANTIATE_TEST_SUITE_P(
    DataAttributes, SanitizeGolden,
    ::testing::Values(
        Case{"page hooks dropped",
             "<div data-report-dialog data-thread-message><a href=\"#x\" data-consent=\"all\">"
             "Show spoiler</a></div>",
             "<div><a href=\"#user-content-x\">Show spoiler</a></div>"},
        Case{"page hooks dropped by the full parser",
             "<section data-share-qr><p data-pin DATA-VOTE=\"1\">x</p></section>",
             "<section><p>x</p></section>"},
        Case{"image keeps the site's own",
             "<img src=\"/attach/a.png\" data-src=\"/attach/b.png\" data-attach-key=\"k\" "
             "data-pin>",
             "<img src=\"/attach/a.png\" data-src=\"/attach/b.png\" data-attach-key=\"k\" />"},
        Case{"other elements keep none", "<span data-src=\"/attach/b.png\">x</span>",
             "<span>x</span>"}));

// A body is shown inside the page's own lists and boxes. A browser that meets a list item, a
// description term or detail, or a ruby text closes open elements up to one of its kind, through
// divs, so such an element written elsewhere than right in its list or ruby would close the
// page's elements around the body: it gives only its content there.
INSTANTIATE_TEST_SUITE_P(
    ContainedInThePage, SanitizeGolden,
    ::testing::Values(
        Case{"list item in a box", "<div><li>x</li></div>", "<div>x</div>"},
        Case{"list item brought into a box by an unknown element",
             "<ul><li><div><menu><li>x</li></menu></div></li></ul>",
             "<ul><li><div>x</div></li></ul>"},
        Case{"list item at the top", "<p>a</p><li>x</li>", "<p>a</p>x"},
        Case{"terms and details in a box", "<div><dd>x</dd><dt>y</dt></div>", "<div>xy</div>"},
        Case{"ruby texts in a box", "<div><rt>x</rt><rp>y</rp></div>", "<div>xy</div>"},
        Case{"link inside a link through an unknown element",
             "<a href=\"/download/1\"><object><div><a href=\"/b\">y</a></div></object></a>",
             "<a href=\"/download/1\" rel=\"nofollow ugc noopener\"><div>y</div></a>"},
        Case{"lists, descriptions and ruby where they belong, through the full parser",
             "<!-- c --><ul><li>a<ol><li>b</li></ol></li></ul><dl><dt>t</dt><dd>d</dd></dl>"
             "<ruby>k<rp>(</rp><rt>r</rt><rp>)</rp></ruby>",
             "<ul><li>a<ol><li>b</li></ol></li></ul><dl><dt>t</dt><dd>d</dd></dl>"
             "<ruby>k<rp>(</rp><rt>r</rt><rp>)</rp></ruby>"}));

}  // namespace
}  // namespace nb
