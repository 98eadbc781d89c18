#pragma once
// The fallback Markdown renderer: a small renderer of its own for bodies the Markdown engine
// cannot render. Its output is not sanitised afterwards, so it is safe by itself: all text is
// HTML-escaped before any markup is added, and links and images accept only a few kinds of
// address.
#include <string>
#include <string_view>

namespace nb {

// Markdown with LF line ends in, HTML out: headings (# to #####), block quotes, pipe tables,
// "- " and "* " lists and paragraphs, one per block of text between blank lines.
std::string renderBodyLegacy(std::string_view body);

struct HeadingPrefix {
  int level = 0;  // 0: the block is no heading
  std::string text;
};
// One to five "#" and a space start a heading.
HeadingPrefix headingPrefix(std::string_view block);

// Inline markup (images, links, code, strong, emphasis) of text that is already escaped.
std::string renderInlineMD(std::string_view escaped);
std::string renderMarkdownImages(std::string_view escaped);
std::string renderMarkdownLinks(std::string_view escaped);

// Images: /attach/ paths without "..", or http(s) addresses.
bool safeImageURL(std::string_view url);
// Links: http(s) addresses and paths beginning with "/".
bool safeLinkURL(std::string_view url);

// Replaces pairs of the marker, strictly left to right, by opening + text + closing; two
// markers side by side, or one without a partner, stay as they are.
std::string replacePair(std::string_view text, std::string_view marker, std::string_view opening,
                        std::string_view closing);

}  // namespace nb
