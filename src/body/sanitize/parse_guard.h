#pragma once
// Keeps the HTML5 parse of member HTML linear in the size of the text.
//
// The HTML5 tree builder does work in proportion to the number of open elements for many tags
// (scope checks) and re-opens formatting elements after block boundaries, so text built to
// nest thousands of elements would make parsing quadratic. This pass reads the text with the
// parser's own tokenizer rules and takes out, before the parser sees them:
//  - start tags that would nest deeper than kMaxNesting, or carry more than kMaxAttributes;
//  - script, style, noscript and title elements with their content, which is never shown
//    (without an end tag, only the start tag goes);
//  - the tags of textarea, xmp, iframe, noembed, noframes, plaintext, svg and math, whose
//    content is then read as ordinary HTML, so the parser never leaves its plain data state.
// A removed tag becomes an empty comment, which cannot join the text around it into a new tag.
// The nesting counted here never falls below the parser's own (leaving aside the few elements
// the parser adds itself): an end tag closes an element here only when the parser certainly
// closes it too, while elements the parser closes implicitly may stay counted.
#include <string>
#include <string_view>

namespace nb::sanitize_detail {

inline constexpr size_t kMaxNesting = 128;
inline constexpr size_t kMaxAttributes = 64;

std::string prepareForParser(std::string_view html);

}  // namespace nb::sanitize_detail
