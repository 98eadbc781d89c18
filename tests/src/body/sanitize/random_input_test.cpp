// Random markup and random bytes: the sanitiser never fails and never lets anything executable
// through. The check parses the output as a browser would, so a structure that only appears on
// reparsing is judged too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "body/sanitize/sanitize.h"
#include "safe_html_check.h"

namespace nb {
namespace {

// The pieces from which the soup is drawn. Many are halves, such as an opening a tag that stops
// after its href, so tags, comments and addresses arise only from the order in which pieces meet.
// The two character references stand for j and a colon, which allows a javascript scheme written
// partly in entities.
const std::vector<std::string>& markupBits() {
  // Built on the first call and kept for the whole run, so the reference returned below stays
  // valid and the loops do not rebuild the list. The NUL piece needs the count constructor, since
  // a literal holding only a NUL would convert to an empty string. The lone E0 byte opens a
  // three-byte UTF-8 sequence that the next piece usually breaks.
  static const std::vector<std::string> kMarkupBits = {"<",           ">",
                                                       "</",          "/>",
                                                       "=",           "\"",
                                                       "'",           "`",
                                                       " ",           "\n",
                                                       "\t",          "&",
                                                       "&#",          ";",
                                                       "x",           "-->",
                                                       "<!--",        "<!",
                                                       "<?",          "]]>",
                                                       "<![CDATA[",   "<script>",
                                                       "</script>",   "<style>",
                                                       "</style>",    "<svg>",
                                                       "</svg>",      "<math>",
                                                       "<mtext>",     "<mglyph>",
                                                       "<table>",     "<td>",
                                                       "</table>",    "<p>",
                                                       "</p>",        "<a href=",
                                                       "javascript:", "java\tscript:",
                                                       "&#106;",      "&#x3A;",
                                                       "data:",       "text/html,",
                                                       "image/png,",  "<img src=",
                                                       " onerror=",   "onload=",
                                                       "alert(1)",    "<iframe>",
                                                       "<noscript>",  "</noscript>",
                                                       "<textarea>",  "</textarea>",
                                                       "<title>",     "<xmp>",
                                                       "<video src=", "</video>",
                                                       "<audio>",     "<source src=",
                                                       "style=",      "expression(",
                                                       "url(",        "color:red;",
                                                       "<select>",    "<option>",
                                                       "<template>",  "<form>",
                                                       "<input>",     "<b>",
                                                       "</b>",        "<i>",
                                                       "<div>",       "</div>",
                                                       "<li>",        "<ul>",
                                                       "\xE0",        "\xC2\xA0",
                                                       "\x01",        std::string(1, '\0'),
                                                       "\r",          "//",
                                                       "/attach/",    "https://x.org/",
                                                       "..",          "<br>",
                                                       "<pre>",       "\n\n"};
  return kMarkupBits;
}

TEST(RandomInput, MarkupSoupComesOutSafe) {
  // With a fixed seed a failing body comes up again at the same iteration on every run.
  std::mt19937 random(424242);
  for (int i = 0; i < 4000; ++i) {
    std::string body;
    // The count is drawn once, from 1 to 24, and then counted down, so a body is never empty here.
    // Every piece takes a further draw, so adding or removing a piece changes all the soups that
    // follow from this seed.
    for (int n = random() % 24 + 1; n > 0; --n)
      body += markupBits()[random() % markupBits().size()];
    std::string out = SanitizeRichHTML(body);
    // ASSERT ends the test at the first unsafe body, so the message shows one input with its
    // output instead of thousands.
    ASSERT_EQ(testing::unsafeParts(out), "") << "input: " << body << "\noutput: " << out;
  }
}

TEST(RandomInput, RandomBytesComeOutSafe) {
  std::mt19937 random(99);
  for (int i = 0; i < 2000; ++i) {
    // The length runs from 0 to 199, so the empty body can occur too. The zero bytes are
    // placeholders that the next line overwrites.
    std::string body(random() % 200, '\0');
    // Any byte can occur, including NUL, control characters and broken UTF-8. A less-than sign
    // turns up about once in 256 bytes, so whole tags are rare: this test exercises byte handling,
    // the soup above structure.
    for (char& c : body) c = static_cast<char>(random() % 256);
    std::string out = SanitizeRichHTML(body);
    ASSERT_EQ(testing::unsafeParts(out), "") << "output: " << out;
  }
}

}  // namespace
}  // namespace nb
