#pragma once
// Stored bodies of posts, comments, announcements and site pages are kept exactly as their
// authors wrote them, Markdown or rich HTML; these functions turn them into safe HTML, plain
// text and character counts. All are pure, safe to call from many threads and never fail.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

// The one way to show a stored body: HTML that is safe to embed in a page.
std::string RenderBody(std::string_view body);

// The Markdown engine's HTML of the trimmed text (empty text gives empty HTML). The result
// still carries the author's raw HTML and is not safe before sanitising.
Result<std::string> RenderMarkdownToHTML(std::string_view markdown);

// House markup: every table wrapped and classed, anchors without rel opened in a new tab
// with rel="nofollow ugc noopener".
std::string enhanceBodyHTML(std::string_view html);

// Whether a body is rich HTML rather than Markdown: it holds one of the tags the rich editor
// writes (any of <p, <div, <h1 to <h5, <br, <span, lists, inline marks, <a, <img,
// <blockquote, <pre, <code, <font and table tags).
bool LooksLikeHTML(std::string_view text);

// The only tags are p, div, span and br.
bool isLooseBreakHTML(std::string_view html);

// Text of loose HTML with its line structure: breaks and divs become newlines, paragraphs
// end with a blank line.
std::string looseHTMLToPlain(std::string_view html);

// Paragraphs whose text lines form a pipe table become that table.
std::string recoverPipeTablesInHTML(std::string_view html);

// Decodes only &lt; &gt; &amp; &quot; &#39; and &nbsp; (as a plain space), in one pass.
std::string htmlUnescapeBasic(std::string_view text);

// One line of plain text: scripts, styles and tags removed, white space runs made single.
std::string HTMLToPlainText(std::string_view html);

// Characters (code points) of a body: of its plain text when it is HTML, otherwise of the
// trimmed Markdown source, marks included.
size_t BodyContentRuneCount(std::string_view body);

}  // namespace nb
