/*
 * Turns a just-rendered paragraph into definition list markup inside the output buffer. The
 * recorded line breaks split the paragraph into line ranges, and if these form an entry, its text
 * is copied into new markup that replaces everything from "<p>" on. The end of the last list is
 * remembered between calls, so one DefinitionLists object must stay with one buffer.
 */
#include "platform/markdown/definition_list.h"

#include <string_view>

namespace nb::markdown::detail {

namespace {

constexpr std::string_view kDefinitionMark = ": ";
constexpr std::string_view kListClose = "</dl>\n";

struct LineRange {
  size_t begin;
  size_t end;
};

// Yields one line more than there are breaks; the ranges leave out the break markup itself.
std::vector<LineRange> paragraphLines(const ParagraphSpan& paragraph, size_t content_end) {
  std::vector<LineRange> lines;
  size_t begin = paragraph.content_at;
  for (const auto& line_break : paragraph.breaks) {
    lines.push_back({begin, line_break.at});
    begin = line_break.next;
  }
  lines.push_back({begin, content_end});
  return lines;
}

bool startsWithMark(std::string_view out, const LineRange& line) {
  return out.substr(line.begin, line.end - line.begin).starts_with(kDefinitionMark);
}

bool isDefinitionEntry(std::string_view out, const std::vector<LineRange>& lines) {
  if (lines.size() < 2 || startsWithMark(out, lines[0])) return false;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (!startsWithMark(out, lines[i])) return false;
  }
  return true;
}

}  // namespace

bool DefinitionLists::rewrite(std::string& out, const ParagraphSpan& paragraph) {
  std::vector<LineRange> lines = paragraphLines(paragraph, out.size());
  if (!isDefinitionEntry(out, lines)) return false;

  std::string list;
  size_t replace_from = paragraph.open_at;
  if (last_list_end_ == paragraph.open_at) {
    // Nothing was written since that list closed. If it ended at 80, replacing starts at 74 and
    // overwrites the 6 bytes of "</dl>\n".
    replace_from -= kListClose.size();  // the previous entry's list goes on
  } else {
    list.append("<dl>\n");
  }
  // This view is valid only until out.replace below, so all the text is copied into list first.
  std::string_view rendered = out;
  list.append("<dt>");
  list.append(rendered.substr(lines[0].begin, lines[0].end - lines[0].begin));
  list.append("</dt>\n");
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t begin = lines[i].begin + kDefinitionMark.size();
    list.append("<dd>");
    list.append(rendered.substr(begin, lines[i].end - begin));
    list.append("</dd>\n");
  }
  list.append(kListClose);
  out.replace(replace_from, std::string::npos, list);
  last_list_end_ = out.size();
  return true;
}

}  // namespace nb::markdown::detail
