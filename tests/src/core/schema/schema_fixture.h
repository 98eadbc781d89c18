#pragma once
// A fresh test database per test, the creation script importer and snapshots of schema and
// data, shared by the schema tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/schema/sql_script.h"
#include "tests/support/test_db.h"

namespace nb {

inline std::string readSourceFile(const std::string& relative) {
  std::ifstream in(std::string(NB_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_db_.ready());
    ASSERT_FALSE(test_db_.Init("nb_"));
    InvalidateSettingsCache();
  }

  Database& db() { return *DB(); }

  // Imports install/database.sql the way the install wizard does: statement by statement
  // through the database layer, which puts the tables under the configured prefix.
  void importCreationScript() {
    for (const std::string& statement : SplitSQLScript(readSourceFile("install/database.sql"))) {
      Error err = db().ExecSQL(statement);
      ASSERT_FALSE(err) << err.message() << "\n" << statement;
    }
  }

  void exec(const std::string& sql, const Args& args = {}) {
    Error err = db().ExecSQL(sql, args);
    ASSERT_FALSE(err) << err.message() << "\n" << sql;
  }

  void runScript(const std::string& script) {
    for (const std::string& statement : SplitSQLScript(script)) {
      ASSERT_NO_FATAL_FAILURE(exec(statement));
    }
  }

  Rows rows(const std::string& sql, const Args& args = {}) {
    Result<Rows> result = db().GetAllPrepared(sql, args);
    EXPECT_TRUE(result.ok()) << result.error().message() << "\n" << sql;
    return result.ok() ? *result : Rows{};
  }

  std::string text(const std::string& sql, const Args& args = {}) {
    Result<Value> value = db().GetOnePrepared(sql, args);
    EXPECT_TRUE(value.ok()) << value.error().message() << "\n" << sql;
    return value.ok() ? AsString(*value) : "";
  }

  int64_t number(const std::string& sql, const Args& args = {}) {
    Result<Value> value = db().GetOnePrepared(sql, args);
    EXPECT_TRUE(value.ok()) << value.error().message() << "\n" << sql;
    return value.ok() ? AsInt64(*value) : -1;
  }

  std::string setting(const std::string& key) {
    return text("SELECT v FROM nb_settings WHERE k = ?", {key});
  }

  bool hasColumn(const std::string& table, const std::string& column) {
    return number(
               "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
               "AND TABLE_NAME = ? AND COLUMN_NAME = ?",
               {table, column}) > 0;
  }

  bool hasIndex(const std::string& table, const std::string& index) {
    return number(
               "SELECT COUNT(*) FROM information_schema.STATISTICS "
               "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND INDEX_NAME = ?",
               {table, index}) > 0;
  }

  std::vector<std::string> tables(const std::string& like = "%") {
    std::vector<std::string> names;
    for (const Row& row : rows("SELECT TABLE_NAME AS t FROM information_schema.TABLES "
                               "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME LIKE ? ORDER BY 1",
                               {like})) {
      names.push_back(AsString(Col(row, "t")));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The creation script's tables under the prefix "ref_", next to the site's own tables.
  void importReferenceScript() {
    Result<std::vector<std::string>> statements =
        SplitSQLScriptWithPrefix(readSourceFile("install/database.sql"), "ref_");
    ASSERT_TRUE(statements.ok());
    for (const std::string& statement : *statements) {
      if (!statement.starts_with("CREATE")) continue;
      Error err = test_db_.Exec(statement);
      ASSERT_FALSE(err) << err.message() << "\n" << statement;
    }
  }

  static std::string referenceName(const std::string& table) { return "ref_" + table.substr(3); }

  // One index's uniqueness and columns.
  std::string tableIndex(const std::string& table, const std::string& index) {
    return text(
        "SELECT CONCAT(MIN(NON_UNIQUE), ':', GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX)) "
        "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
        "AND TABLE_NAME = ? AND INDEX_NAME = ?",
        {table, index});
  }

  // Every table, column and index of the database, one line each, in a stable order.
  std::vector<std::string> schemaSnapshot(const std::string& like = "%") {
    std::vector<std::string> lines;
    for (const Row& row : rows(
             "SELECT CONCAT_WS('|', TABLE_NAME, ENGINE, TABLE_COLLATION) AS line "
             "FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME LIKE ?",
             {like})) {
      lines.push_back("table " + AsString(Col(row, "line")));
    }
    for (const Row& row : rows(columnLinesSQL(), {like})) {
      lines.push_back("column " + AsString(Col(row, "line")));
    }
    for (const Row& row : rows(indexLinesSQL(), {like})) {
      lines.push_back("index " + AsString(Col(row, "line")));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The definition of one table's columns and indexes with the table name left out, so that
  // tables of two prefixes can be compared.
  std::vector<std::string> tableShape(const std::string& table) {
    std::vector<std::string> lines;
    for (const Row& row : rows(columnLinesSQL(/*with_table=*/false), {table})) {
      lines.push_back("column " + AsString(Col(row, "line")));
    }
    for (const Row& row : rows(indexLinesSQL(/*with_table=*/false), {table})) {
      lines.push_back("index " + AsString(Col(row, "line")));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // One column's definition (type, nullability, default). A column added to an old table takes
  // that table's collation, so the collation is not part of it.
  std::string columnShape(const std::string& table, const std::string& column) {
    return text(
        "SELECT CONCAT_WS('|', COLUMN_TYPE, IS_NULLABLE, IFNULL(COLUMN_DEFAULT, 'NONE')) "
        "FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ?",
        {table, column});
  }

  // Every row of every table as JSON text, sorted. The descriptions of system groups 2, 3
  // and 4 are refreshed at every start, so nb_groups.updated_at is left out.
  std::vector<std::string> dataSnapshot() {
    std::vector<std::string> lines;
    for (const std::string& table : tables()) {
      for (Row row : rows("SELECT * FROM `" + table + "`")) {
        if (table == "nb_groups") row.erase("updated_at");
        lines.push_back(table + " " + row.dump());
      }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  testing::TestDatabase test_db_;

 private:
  static std::string columnLinesSQL(bool with_table = true) {
    return std::string("SELECT CONCAT_WS('|', ") + (with_table ? "TABLE_NAME, " : "") +
           "COLUMN_NAME, ORDINAL_POSITION, COLUMN_TYPE, IS_NULLABLE, "
           "IFNULL(COLUMN_DEFAULT, 'NONE'), IFNULL(COLLATION_NAME, '-'), EXTRA, COLUMN_COMMENT) "
           "AS line FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
           "TABLE_NAME LIKE ?";
  }

  static std::string indexLinesSQL(bool with_table = true) {
    return std::string("SELECT CONCAT_WS('|', ") + (with_table ? "TABLE_NAME, " : "") +
           "INDEX_NAME, NON_UNIQUE, SEQ_IN_INDEX, COLUMN_NAME) AS line "
           "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
           "TABLE_NAME LIKE ?";
  }
};

}  // namespace nb
