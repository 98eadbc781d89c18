// Adding and dropping columns and keys, each only when the information schema says so.
#include <fmt/format.h>

#include <boost/algorithm/string/replace.hpp>
#include <algorithm>

#include "core/config/config.h"
#include "core/schema/schema.h"
#include "core/schema/upgrade_steps.h"
#include "platform/base/log.h"

namespace nb::schema_detail {
namespace {

// Names of tables, columns and keys cannot be bound as parameters and are formatted into the SQL,
// so they are limited to ASCII letters, digits and underscores. A backtick, which would end the
// quoted name early, is refused. The unsigned char keeps bytes above 127 from turning negative.
bool plainIdentifier(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Keeps the given order, which is the column order of the key: user_id and board_id become
// "`user_id`, `board_id`". The names must have passed allPlainIdentifiers.
std::string joinQuotedColumns(const std::vector<std::string>& columns) {
  std::string joined;
  for (const std::string& column : columns) {
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("`{}`", column);
  }
  return joined;
}

// An empty list is false too, because a key without columns would be invalid SQL.
bool allPlainIdentifiers(const std::vector<std::string>& names) {
  return !names.empty() && std::all_of(names.begin(), names.end(),
                                       [](const std::string& n) { return plainIdentifier(n); });
}

// Number of information_schema rows naming the table and, in `column_name`, the given value.
Result<int64_t> countSchemaRows(Database& db, std::string_view view, std::string_view column_name,
                                std::string_view table, std::string_view value) {
  // The table name is compared here as a bound value, so it has to be the real name with the
  // site's prefix, whereas the ALTER statements below carry the name as the caller gave it.
  Result<std::string> real_table = tableUnderPrefix(db, table);
  if (!real_table) return real_table.error();
  // The view and its column are identifiers and go into the text; countColumns and countIndexRows
  // pass fixed words for them. The names being searched for are bound.
  const std::string sql = fmt::format(
      "SELECT COUNT(*) FROM information_schema.{} WHERE TABLE_SCHEMA = DATABASE() "
      "AND TABLE_NAME = ? AND {} = ?",
      view, column_name);
  Result<Value> count = db.GetOnePrepared(sql, {*real_table, std::string(value)});
  if (!count) return count.error();
  return AsInt64(*count);
}

// Checks the column name here and the table name through tableUnderPrefix, so after a successful
// count callers may format both into SQL.
Result<int64_t> countColumns(Database& db, std::string_view table, std::string_view column) {
  if (!plainIdentifier(column)) return Error("column name is not a plain identifier");
  return countSchemaRows(db, "COLUMNS", "COLUMN_NAME", table, column);
}

// STATISTICS holds one row for each column of an index, so a key over two columns counts 2;
// callers test for more than 0, not for exactly 1.
Result<int64_t> countIndexRows(Database& db, std::string_view table, std::string_view index) {
  if (!plainIdentifier(index)) return Error("index name is not a plain identifier");
  return countSchemaRows(db, "STATISTICS", "INDEX_NAME", table, index);
}

}  // namespace

// An empty prefix is accepted and handed on as it is; a filled one must pass ValidPrefix first,
// since it becomes part of a table name.
Result<std::string> tableUnderPrefix(const Database& db, std::string_view table) {
  if (!plainIdentifier(table)) return Error("table name is not a plain identifier");
  const std::string& prefix = db.Prefix();
  if (!prefix.empty() && !config::ValidPrefix(prefix)) {
    return Error("table prefix must be 1 to 32 letters, digits or underscores");
  }
  return RewritePrefix(std::string(table), prefix);
}

// True only when this call added the column, so a caller can tie one-off work to it. An existing
// column, an empty definition and a failure all give false, the failures with a log line. The
// definition goes into the SQL unchecked and must come from the program itself.
bool addCol(Database& db, std::string_view table, std::string_view column,
            std::string_view definition) {
  Result<int64_t> count = countColumns(db, table, column);
  if (!count) {
    logf("schema check {}.{}: {}", table, column, count.error().message());
    return false;
  }
  if (*count >= 1 || definition.empty()) return false;
  const std::string sql =
      fmt::format("ALTER TABLE `{}` ADD COLUMN `{}` {}", table, column, definition);
  if (Error err = db.ExecSQL(sql)) {
    logf("schema add {}.{}: {}", table, column, err.message());
    return false;
  }
  return true;
}

void addUniqueIndex(Database& db, std::string_view table, std::string_view index,
                    std::string_view column) {
  Result<int64_t> count = countIndexRows(db, table, index);
  if (!count) {
    logf("schema check index {}.{}: {}", table, index, count.error().message());
    return;
  }
  // Only the name is compared: an index of this name over other columns counts as present and is
  // not rebuilt.
  if (*count > 0) return;
  // Table and index names were checked by the count above; the column has not been looked at until
  // here.
  if (!plainIdentifier(column)) return;
  const std::string sql =
      fmt::format("ALTER TABLE `{}` ADD UNIQUE KEY `{}` (`{}`)", table, index, column);
  if (Error err = db.ExecSQL(sql)) {
    logf("schema add unique {}.{}: {}", table, index, err.message());
  }
}

// The form for a key over several columns. As in addUniqueIndex, existing rows with duplicate
// values make the ALTER fail, which is logged, and the upgrade goes on without the key.
void addUniqueKey(Database& db, std::string_view table, std::string_view index,
                  const std::vector<std::string>& columns) {
  Result<int64_t> count = countIndexRows(db, table, index);
  if (!count) {
    logf("schema check index {}.{}: {}", table, index, count.error().message());
    return;
  }
  if (*count > 0 || !allPlainIdentifiers(columns)) return;
  const std::string sql = fmt::format("ALTER TABLE `{}` ADD UNIQUE KEY `{}` ({})", table, index,
                                      joinQuotedColumns(columns));
  if (Error err = db.ExecSQL(sql)) {
    logf("schema add unique {}.{}: {}", table, index, err.message());
  }
}

void dropCol(Database& db, std::string_view table, std::string_view column) {
  Result<int64_t> count = countColumns(db, table, column);
  if (!count) {
    logf("schema check drop {}.{}: {}", table, column, count.error().message());
    return;
  }
  // A column that is already gone needs no work, so the step can run at each upgrade.
  if (*count == 0) return;
  const std::string sql = fmt::format("ALTER TABLE `{}` DROP COLUMN `{}`", table, column);
  if (Error err = db.ExecSQL(sql)) {
    logf("schema drop {}.{}: {}", table, column, err.message());
  }
}

// Best effort: a failed check or a failed ALTER leaves the table without the index and writes no
// log line here, unlike the unique keys above.
void addPlainIndex(Database& db, std::string_view table, std::string_view index,
                   const std::vector<std::string>& columns) {
  Result<int64_t> count = countIndexRows(db, table, index);
  if (!count || *count > 0 || !allPlainIdentifiers(columns)) return;
  const std::string sql =
      fmt::format("ALTER TABLE `{}` ADD INDEX `{}` ({})", table, index, joinQuotedColumns(columns));
  db.ExecSQL(sql);
}

// MODIFY COLUMN replaces the whole column definition, so the definition must repeat type, NULL
// rule and default and name the wanted collation as well. An attribute left out is lost, and
// without the collation the check would find a difference again next time.
void ensureColumnCollation(Database& db, std::string_view table, std::string_view column,
                           std::string_view collation, std::string_view definition) {
  Result<std::string> real_table = tableUnderPrefix(db, table);
  if (!real_table || !plainIdentifier(column)) return;
  Result<Value> current = db.GetOnePrepared(
      "SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
      "AND TABLE_NAME = ? AND COLUMN_NAME = ?",
      {*real_table, std::string(column)});
  if (!current) {
    logf("schema check collation {}.{}: {}", table, column, current.error().message());
    return;
  }
  // Columns that hold no text, such as integers, have a null collation and are left alone.
  // Stopping when the collation already fits avoids an ALTER on each run.
  if (current->is_null() || AsString(*current) == collation) return;
  const std::string sql =
      fmt::format("ALTER TABLE `{}` MODIFY COLUMN `{}` {}", table, column, definition);
  if (Error err = db.ExecSQL(sql)) {
    logf("schema collation {}.{}: {}", table, column, err.message());
  }
}

}  // namespace nb::schema_detail

namespace nb {

// Tries the names in order of preference and returns the first one the server accepts in a small
// SELECT. The last resort, utf8mb4_unicode_ci, is returned without a test.
std::string ServerNameCollation(Database& db) {
  for (std::string_view collation :
       {kNameCollation, std::string_view("utf8mb4_0900_ai_ci"),
        std::string_view("utf8mb4_unicode_520_ci")}) {
    // A collation the server does not know is refused with an error.
    if (db.GetOnePrepared(fmt::format("SELECT _utf8mb4'a' COLLATE {}", collation))) {
      return std::string(collation);
    }
  }
  return "utf8mb4_unicode_ci";
}

// Replaces each occurrence of kNameCollation in the script; when the server accepted that very
// name, the script comes back unchanged. Other collations in the script are not touched.
std::string WithNameCollation(std::string_view script, std::string_view collation) {
  return boost::algorithm::replace_all_copy(std::string(script), kNameCollation, collation);
}

}  // namespace nb
