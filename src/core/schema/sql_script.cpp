/*
 * Turns a script into single statements carrying the site's table prefix. Comment lines are
 * dropped before the cut, so a ";" inside one ends nothing. The prefix goes in last, statement by
 * statement, and a rejected prefix comes back as an error instead of statements.
 */
#include "core/schema/sql_script.h"

#include "core/config/config.h"
#include "core/web/text.h"

namespace nb {
namespace {

constexpr std::string_view kDefaultPrefix = "nb_";

Error checkPrefix(const std::string& prefix) {
  if (config::ValidPrefix(prefix)) return Error();
  return Error("table prefix must be 1 to 32 letters, digits or underscores");
}

bool isCommentLine(std::string_view line) { return trim(line).starts_with("--"); }

std::string withoutCommentLines(std::string_view script) {
  std::string kept;
  kept.reserve(script.size());
  size_t start = 0;
  // With "<=" a script ending in a newline yields one more empty line, which adds only a newline
  // that trimming removes later.
  while (start <= script.size()) {
    size_t end = script.find('\n', start);
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    if (!isCommentLine(line)) {
      kept.append(line);
      kept.push_back('\n');
    }
    start = end + 1;
  }
  return kept;
}

}  // namespace

std::vector<std::string> SplitSQLScript(std::string_view script) {
  const std::string text = withoutCommentLines(script);
  std::vector<std::string> statements;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    // The last statement may lack its ";": it runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    std::string statement = trim(std::string_view(text).substr(start, end - start));
    if (!statement.empty()) statements.push_back(std::move(statement));
    start = end + 1;
  }
  return statements;
}

Result<std::string> ApplyTablePrefix(std::string_view sql, std::string_view placeholder,
                                     const std::string& prefix) {
  if (Error err = checkPrefix(prefix)) return err;
  // An empty placeholder would match at every position without moving start, and the loop would
  // not end.
  if (placeholder.empty()) return std::string(sql);
  std::string out;
  out.reserve(sql.size());
  size_t start = 0;
  for (size_t at = sql.find(placeholder); at != std::string_view::npos;
       at = sql.find(placeholder, start)) {
    out.append(sql.substr(start, at - start));
    out.append(prefix);
    // The search resumes behind the match in the source, so inserted text is not searched: with
    // prefix "my_nb_", "nb_users" becomes "my_nb_users" once.
    start = at + placeholder.size();
  }
  out.append(sql.substr(start));
  return out;
}

Result<std::vector<std::string>> SplitSQLScriptWithPrefix(std::string_view script,
                                                          const std::string& prefix) {
  const std::string effective = prefix.empty() ? std::string(kDefaultPrefix) : prefix;
  // Checked before splitting, so a bad prefix fails even for a script without statements, where
  // the loop below never runs.
  if (Error err = checkPrefix(effective)) return err;
  std::vector<std::string> statements = SplitSQLScript(script);
  for (std::string& statement : statements) {
    Result<std::string> prefixed = ApplyTablePrefix(statement, kDefaultPrefix, effective);
    if (!prefixed) return prefixed.error();
    statement = std::move(*prefixed);
  }
  return statements;
}

}  // namespace nb
