#pragma once
// The plain SQL script format shared by the creation script (install/database.sql) and the
// migration files: statements end with ";", whole lines starting with "--" are comments.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace nb {

// Drops every line whose trimmed text starts with "--", splits the rest at every ";" and
// returns the trimmed, non-empty pieces in order. A ";" always ends a statement, even inside a
// quoted string, so scripts keep ";" out of their literals. A "--" comment after a statement
// on the same line stays in the statement (the server ignores it).
std::vector<std::string> SplitSQLScript(std::string_view script);

// Replaces every occurrence of `placeholder` in `sql` with `prefix`. The prefix reaches SQL
// text, so only 1 to 32 letters, digits or underscores are accepted.
Result<std::string> ApplyTablePrefix(std::string_view sql, std::string_view placeholder,
                                     const std::string& prefix);

// The creation script's form: statements with every "nb_" put under `prefix`.
Result<std::vector<std::string>> SplitSQLScriptWithPrefix(std::string_view script,
                                                          const std::string& prefix);

}  // namespace nb
