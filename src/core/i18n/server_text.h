#pragma once
// The server's fixed texts (answers, row labels) as a page's language says them: the same
// lookup as the page scripts' `said` (static/js/texts.js), for texts the server renders itself.
#include <string>
#include <string_view>

namespace nb {

// The pack's wording of `text` under "js.said.<text>"; names in 「」, members after "@" and
// figures are slots (%s, %d) of the wording. "<head>: <detail>" (either colon) is worded piece
// by piece and "<text>，<clause>" takes a known clause's wording after the text. A text the
// pack does not know comes back as it is.
std::string wordedServerText(std::string_view lang, std::string_view text);

}  // namespace nb
