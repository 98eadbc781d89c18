#pragma once
// Pipe tables typed as plain text lines: a header row, a separator row, then body rows.
//
//   | Name | Size |
//   |:-----|-----:|
//   | a    | 1    |
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb {

// The house table markup of the lines, or nothing when they do not form a pipe table. Cell
// texts are escaped here, so the lines are plain text.
std::optional<std::string> renderMDTableBlock(const std::vector<std::string>& lines);

// The trimmed line holds a "|" and is not a separator row.
bool looksLikeMDTableRow(std::string_view line);

// A row such as "|:---|---:|", "---" or "- -": every non-empty cell is made of spaces, colons
// and hyphens with at least one hyphen, and at least one such cell exists.
bool isMDTableSeparator(std::string_view line);

// The trimmed cells of a row, without one leading and one trailing "|". Never empty.
std::vector<std::string> splitMDTableRow(std::string_view line);

// Exactly column_count alignment words ("left", "right", "center" or "" for none).
std::vector<std::string> parseMDTableAligns(std::string_view separator, size_t column_count);

}  // namespace nb
