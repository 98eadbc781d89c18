/*
 * Turns a Markdown body into HTML in two stages, blocks first and inline marks second.
 * renderBodyLegacy cuts the body at blank lines, and renderBlock picks one renderer for each
 * trimmed block from its opening characters or, for a table, from its first two rows. The block
 * renderers escape their text and then hand it to renderInlineMD, which adds images, links, code,
 * strong and emphasis; escaping any later would destroy the tags just made. Tables take another
 * path: their raw lines go to renderMDTableBlock, which escapes cell by cell.
 */
#include "body/render/legacy_markdown.h"

#include <optional>
#include <vector>

#include "body/render/md_table.h"
#include "core/web/text.h"

namespace nb {

namespace {

// Finds a needle at or after positions that never move backwards. A search that found
// nothing, or found a spot not yet passed, is answered again without scanning, which keeps
// texts like "[[[[" linear.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // The value of from must not decrease between calls. A stored hit at or past from is still the
  // nearest one, because the earlier scan found nothing between searched_from_ and it. For "[[[["
  // the search for "](" fails once, and the stored npos answers the later calls.
  size_t find(size_t from) {
    bool still_valid = searched_ && from >= searched_from_ &&
                       (found_at_ == std::string_view::npos || found_at_ >= from);
    if (!still_valid) {
      found_at_ = text_.find(needle_, from);
      searched_from_ = from;
      searched_ = true;
    }
    return found_at_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  bool searched_ = false;
  size_t searched_from_ = 0;
  size_t found_at_ = std::string_view::npos;
};

// The address part of "(url "title")": trimmed and cut at its first space or tab.
std::string destinationOf(std::string_view inside_parentheses) {
  std::string url = trim(inside_parentheses);
  size_t cut = url.find_first_of(" \t");
  if (cut != std::string::npos) url.resize(cut);
  return url;
}

std::vector<std::string_view> splitLines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    size_t newline = block.find('\n', start);
    if (newline == std::string_view::npos) {
      lines.push_back(block.substr(start));
      return lines;
    }
    lines.push_back(block.substr(start, newline - start));
    start = newline + 1;
  }
}

// Cuts only at two adjacent newlines: "a\n\n\nb" gives "a" and "\nb", whose leftover newline the
// caller trims, and a line holding just a space does not end a block. The views point into body,
// which must outlive them.
std::vector<std::string_view> splitBlocks(std::string_view body) {
  std::vector<std::string_view> blocks;
  for (size_t start = 0;;) {
    size_t gap = body.find("\n\n", start);
    if (gap == std::string_view::npos) {
      blocks.push_back(body.substr(start));
      return blocks;
    }
    blocks.push_back(body.substr(start, gap - start));
    start = gap + 2;
  }
}

std::string_view withoutPrefix(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string replaceNewlines(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out.append(replacement);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Inserts url and alt as they are, so both must already be escaped, or a quote in them would end
// the attribute.
std::string imageMarkup(std::string_view url, std::string_view alt) {
  std::string out = "<img src=\"";
  out.append(url).append("\" alt=\"").append(alt);
  // A blank alt gets no title; the next append closes whichever attribute is still open.
  if (!trim(alt).empty()) out.append("\" title=\"").append(alt);
  out.append("\" loading=\"lazy\" decoding=\"async\">");
  return out;
}

std::string linkMarkup(std::string_view url, std::string_view label) {
  std::string out = "<a href=\"";
  out.append(url).append("\" rel=\"nofollow ugc noopener\" target=\"_blank\">");
  out.append(label).append("</a>");
  return out;
}

// The whole block becomes the heading, so lines directly below the marked line end up in the same
// element.
std::string renderHeading(const HeadingPrefix& heading) {
  std::string level = std::to_string(heading.level);
  return "<h" + level + ">" + renderInlineMD(htmlEscape(heading.text)) + "</h" + level + ">\n";
}

std::string renderQuote(std::string_view block) {
  std::string out = "<blockquote>";
  bool first = true;
  for (std::string_view line : splitLines(block)) {
    std::string trimmed = trim(line);
    // Stripping twice accepts both "> a" and ">a"; "> > a" loses both marks and gives " a". A line
    // without a mark is kept, trimmed.
    std::string_view text = withoutPrefix(withoutPrefix(trimmed, "> "), ">");
    if (!first) out.append("<br>\n");
    first = false;
    out.append(renderInlineMD(htmlEscape(text)));
  }
  out.append("</blockquote>\n");
  return out;
}

bool isListItemLine(std::string_view line) {
  return line.starts_with("- ") || line.starts_with("* ");
}

std::string renderList(std::string_view block) {
  std::string out = "<ul>\n";
  for (std::string_view line : splitLines(block)) {
    std::string trimmed = trim(line);
    // A line without an item marker adds nothing to the list: "- a\nmore\n- b" gives two items.
    if (!isListItemLine(trimmed)) continue;
    std::string_view text = withoutPrefix(withoutPrefix(trimmed, "- "), "* ");
    out.append("<li>").append(renderInlineMD(htmlEscape(text))).append("</li>\n");
  }
  out.append("</ul>\n");
  return out;
}

// The lines are passed on unescaped, since appendCell escapes the cell texts and doing it here too
// would escape them twice.
std::optional<std::string> renderTable(std::string_view block) {
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(block)) lines.emplace_back(line);
  return renderMDTableBlock(lines);
}

// Newlines become breaks last, so a pair of marks may span lines: "*a\nb*" is one emphasis with a
// break inside.
std::string renderParagraph(std::string_view block) {
  return "<p>" + replaceNewlines(renderInlineMD(htmlEscape(block)), "<br>\n") + "</p>\n";
}

// The block must be trimmed, as the tests read its very first character. Order settles overlaps:
// tables are tried before lists, so "- a | b" above "--|--" becomes a table and not a list of one
// item.
std::string renderBlock(std::string_view block) {
  HeadingPrefix heading = headingPrefix(block);
  if (heading.level > 0) return renderHeading(heading);
  if (block.starts_with('>')) return renderQuote(block);
  if (auto table = renderTable(block)) return *table;
  if (isListItemLine(block)) return renderList(block);
  return renderParagraph(block);
}

}  // namespace

std::string renderBodyLegacy(std::string_view body) {
  std::string out;
  for (std::string_view raw_block : splitBlocks(body)) {
    std::string block = trim(raw_block);
    if (!block.empty()) out.append(renderBlock(block));
  }
  return out;
}

// The space in the marker lets at most one level match: "## a" gives level 2 and "a", while "#a"
// and six "#" give level 0.
HeadingPrefix headingPrefix(std::string_view block) {
  for (int level = 5; level >= 1; --level) {
    std::string marker(static_cast<size_t>(level), '#');
    marker.push_back(' ');
    if (block.starts_with(marker)) return {level, std::string(block.substr(marker.size()))};
  }
  return {};
}

// Images go first so that one can be a link's label: in "[![a](/attach/1)](/b)" the link pass
// would otherwise stop at the image's own "](". "**" must be paired before "*", or "**a**" would
// become an emphasised "a" between two stray asterisks.
std::string renderInlineMD(std::string_view escaped) {
  std::string out = renderMarkdownLinks(renderMarkdownImages(escaped));
  out = replacePair(out, "`", "<code>", "</code>");
  out = replacePair(out, "**", "<strong>", "</strong>");
  return replacePair(out, "*", "<em>", "</em>");
}

std::string renderMarkdownImages(std::string_view text) {
  ForwardFinder next_open(text, "![");
  ForwardFinder next_middle(text, "](");
  ForwardFinder next_close(text, ")");
  std::string out;
  size_t position = 0;
  while (true) {
    size_t open = next_open.find(position);
    if (open == std::string_view::npos) break;
    out.append(text.substr(position, open - position));
    size_t middle = next_middle.find(open + 2);
    // When middle was not found, close takes its npos, so the one test below covers both failures.
    size_t close = middle == std::string_view::npos ? middle : next_close.find(middle + 2);
    if (close == std::string_view::npos) {
      out.append("![");
      position = open + 2;
      continue;
    }
    std::string_view alt = text.substr(open + 2, middle - open - 2);
    std::string url = destinationOf(text.substr(middle + 2, close - middle - 2));
    if (safeImageURL(url)) {
      out.append(imageMarkup(url, alt));
    } else {
      out.append("![").append(alt).append("](").append(url).append(")");
    }
    position = close + 1;
  }
  out.append(text.substr(position));
  return out;
}

std::string renderMarkdownLinks(std::string_view text) {
  ForwardFinder next_open(text, "[");
  ForwardFinder next_middle(text, "](");
  ForwardFinder next_close(text, ")");
  std::string out;
  size_t position = 0;
  while (true) {
    size_t open = next_open.find(position);
    if (open == std::string_view::npos) break;
    // An "![" left as text by the image pass must not become a link behind a "!". When open equals
    // position, it is at the start of the text or right after a "[" or ")", so no "!" is missed
    // and nothing before the text is read.
    bool after_bang = open > position && text[open - 1] == '!';
    size_t middle = after_bang ? std::string_view::npos : next_middle.find(open + 1);
    size_t close = middle == std::string_view::npos ? middle : next_close.find(middle + 2);
    if (close == std::string_view::npos) {
      out.append(text.substr(position, open + 1 - position));
      position = open + 1;
      continue;
    }
    std::string_view label = text.substr(open + 1, middle - open - 1);
    std::string url = destinationOf(text.substr(middle + 2, close - middle - 2));
    if (safeLinkURL(url)) {
      out.append(text.substr(position, open - position)).append(linkMarkup(url, label));
    } else {
      out.append(text.substr(position, open + 1 - position));
      out.append(label).append("](").append(url).append(")");
    }
    position = close + 1;
  }
  out.append(text.substr(position));
  return out;
}

bool safeImageURL(std::string_view url) {
  std::string trimmed = trim(url);
  if (trimmed.empty()) return false;
  std::string lower = toLower(trimmed);
  if (lower.starts_with("/attach/")) return trimmed.find("..") == std::string::npos;
  return (lower.starts_with("https://") || lower.starts_with("http://")) &&
         lower.find("javascript:") == std::string::npos;
}

// An empty address and a relative one such as "a/b" match no prefix and are refused.
bool safeLinkURL(std::string_view url) {
  std::string lower = toLower(trim(url));
  return (lower.starts_with("https://") || lower.starts_with("http://") ||
          lower.starts_with("/")) &&
         lower.find("javascript:") == std::string::npos;
}

std::string replacePair(std::string_view text, std::string_view marker, std::string_view opening,
                        std::string_view closing) {
  // An empty marker would be found at the same position again and again, and the loop would not
  // end.
  if (marker.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  while (true) {
    size_t first = text.find(marker, position);
    if (first == std::string_view::npos) break;
    size_t inner = first + marker.size();
    size_t second = text.find(marker, inner);
    // When second equals inner, two markers touch: only the first is copied, and the second may
    // still open a pair. With "*", "**a*" gives "*" and then an emphasised "a".
    if (second != std::string_view::npos && second > inner) {
      out.append(text.substr(position, first - position)).append(opening);
      out.append(text.substr(inner, second - inner)).append(closing);
      position = second + marker.size();
    } else {
      out.append(text.substr(position, inner - position));
      position = inner;
    }
  }
  out.append(text.substr(position));
  return out;
}

}  // namespace nb
