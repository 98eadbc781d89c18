/*
 * Recognises a pipe table in plain lines and renders it. renderMDTableBlock drops blank lines,
 * takes the first row as header and the second as separator, and returns nothing when either does
 * not fit. The header fixes the column count, the separator supplies the alignments, and later
 * rows are fitted to that width. Header, separator and body rows all pass through splitMDTableRow,
 * so a change to its cutting rules affects recognition as well as output.
 */
#include "body/render/md_table.h"

#include "body/render/legacy_markdown.h"
#include "core/web/text.h"

namespace nb {

namespace {

bool isSeparatorCell(std::string_view cell) {
  bool has_hyphen = false;
  for (char c : cell) {
    if (c == '-') {
      has_hyphen = true;
    } else if (c != ' ' && c != ':') {
      return false;
    }
  }
  return has_hyphen;
}

// The word goes into the attribute unescaped, so it must be one of the fixed words
// parseMDTableAligns produces.
std::string alignAttribute(const std::string& align) {
  if (align.empty()) return "";
  return " style=\"text-align:" + align + "\"";
}

void appendCell(std::string& out, std::string_view tag, const std::string& align,
                std::string_view text) {
  out.append("<").append(tag).append(alignAttribute(align)).append(">");
  out.append(renderInlineMD(htmlEscape(text)));
  out.append("</").append(tag).append(">");
}

std::vector<std::string> nonEmptyTrimmedLines(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  for (const auto& line : lines) {
    std::string row = trim(line);
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// Separators are excluded so that one cannot serve as a header, and a further one among the body
// rows is skipped.
bool looksLikeMDTableRow(std::string_view line) {
  std::string trimmed = trim(line);
  return trimmed.find('|') != std::string::npos && !isMDTableSeparator(trimmed);
}

bool isMDTableSeparator(std::string_view line) {
  std::string trimmed = trim(line);
  if (trimmed.find_first_of("|-") == std::string::npos) return false;
  bool has_separator_cell = false;
  for (const auto& cell : splitMDTableRow(trimmed)) {
    std::string content = trim(cell);
    // Empty cells neither confirm nor refuse, so "| |" alone is no separator.
    if (content.empty()) continue;
    if (!isSeparatorCell(content)) return false;
    has_separator_cell = true;
  }
  return has_separator_cell;
}

// Only one bar is dropped at each end: "| a || b |" gives "a", "" and "b", and "|" gives one empty
// cell.
std::vector<std::string> splitMDTableRow(std::string_view line) {
  std::string row = trim(line);
  std::string_view rest = row;
  if (rest.starts_with('|')) rest.remove_prefix(1);
  if (rest.ends_with('|')) rest.remove_suffix(1);
  std::vector<std::string> cells;
  for (size_t start = 0;;) {
    size_t bar = rest.find('|', start);
    cells.push_back(trim(rest.substr(start, bar == std::string_view::npos ? bar : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

// Columns beyond the separator's cells keep "": "|:--|:-:|" with three columns gives "left",
// "center" and "".
std::vector<std::string> parseMDTableAligns(std::string_view separator, size_t column_count) {
  std::vector<std::string> cells = splitMDTableRow(separator);
  std::vector<std::string> aligns(column_count);
  for (size_t i = 0; i < column_count && i < cells.size(); ++i) {
    std::string_view cell = cells[i];
    bool left = cell.starts_with(':');
    bool right = cell.ends_with(':');
    if (left && right) {
      aligns[i] = "center";
    } else if (right) {
      aligns[i] = "right";
    } else if (left) {
      aligns[i] = "left";
    }
  }
  return aligns;
}

std::optional<std::string> renderMDTableBlock(const std::vector<std::string>& lines) {
  std::vector<std::string> rows = nonEmptyTrimmedLines(lines);
  if (rows.size() < 2 || !looksLikeMDTableRow(rows[0]) || !isMDTableSeparator(rows[1])) {
    return std::nullopt;
  }
  std::vector<std::string> header = splitMDTableRow(rows[0]);
  size_t column_count = header.size();
  if (column_count == 0) return std::nullopt;
  std::vector<std::string> aligns = parseMDTableAligns(rows[1], column_count);

  std::string out =
      "<div class=\"table-wrap nb-md-table-wrap\"><table class=\"nb-md-table\"><thead><tr>";
  for (size_t i = 0; i < column_count; ++i) appendCell(out, "th", aligns[i], header[i]);
  out.append("</tr></thead><tbody>");
  for (size_t r = 2; r < rows.size(); ++r) {
    if (!looksLikeMDTableRow(rows[r])) continue;
    std::vector<std::string> cells = splitMDTableRow(rows[r]);
    // Short rows gain empty cells and surplus cells are dropped, which also keeps cells[i] in
    // range below.
    cells.resize(column_count);
    out.append("<tr>");
    for (size_t i = 0; i < column_count; ++i) appendCell(out, "td", aligns[i], cells[i]);
    out.append("</tr>");
  }
  out.append("</tbody></table></div>\n");
  return out;
}

}  // namespace nb
