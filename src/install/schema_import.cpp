// The schema import: every table under the configured prefix is dropped, then the creation
// script install/database.sql runs statement by statement. The foreign-key switch is a
// setting of one session, so the drops, the switch and the script share one connection.
#include <fstream>
#include <optional>
#include <sstream>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/schema/schema.h"
#include "core/schema/sql_script.h"
#include "install/install_steps.h"
#include "platform/mysql/pool.h"

namespace nb::install_detail {
namespace {

// Relative, so it is looked up from the process's working directory.
constexpr const char* kCreationScriptPath = "install/database.sql";
constexpr const char* kDefaultPrefix = "nb_";
constexpr size_t kDisplayBytes = 80;

// An empty configured prefix stands for the default here, so the drops and the script must both go
// through this function to agree on the same tables.
std::string effectivePrefix(const std::string& prefix) {
  return prefix.empty() ? kDefaultPrefix : prefix;
}

// The name is pasted between backticks in the DROP statement, where a bound parameter cannot
// stand, so only characters that cannot end the quoted identifier pass. An empty name is refused
// as well, which covers rows without a usable name column.
bool plainTableName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

Error checkedPrefix(const std::string& prefix) {
  if (config::ValidPrefix(prefix)) return {};
  return Error("table prefix must be 1 to 32 letters, digits or underscores");
}

// The table names of the query's rows: column TABLE_NAME, else table_name.
std::vector<std::string> tableNames(const mysql::QueryResult& result) {
  // Stays -1 when the column is absent, and is tested before it is used as an index into a row.
  int upper = -1;
  int lower = -1;
  for (size_t i = 0; i < result.columns.size(); ++i) {
    if (result.columns[i] == "TABLE_NAME") upper = static_cast<int>(i);
    if (result.columns[i] == "table_name") lower = static_cast<int>(i);
  }
  std::vector<std::string> names;
  for (const auto& row : result.rows) {
    // An empty value under the upper-case column also falls through to the lower-case one. A row
    // with neither still adds an empty name, which plainTableName refuses later.
    std::string name = upper >= 0 ? AsString(row[upper]) : "";
    if (name.empty() && lower >= 0) name = AsString(row[lower]);
    names.push_back(std::move(name));
  }
  return names;
}

Result<std::string> readCreationScript() {
  std::ifstream in(kCreationScriptPath, std::ios::binary);
  if (!in) return Error(std::string("open ") + kCreationScriptPath);
  std::ostringstream text;
  text << in.rdbuf();
  // Only a real read error counts: an existing but empty file comes back as an empty script.
  if (in.bad()) return Error(std::string("read ") + kCreationScriptPath);
  return text.str();
}

// The message names the step that failed and the error holds its cause; the answer sends them as
// separate fields.
struct ImportFailure {
  std::string message;
  Error error;
};

// The drops and the script on one borrowed connection, given back before the seed runs.
std::optional<ImportFailure> dropAndCreate(const std::string& prefix, const std::string& script,
                                           StepRecords& records) {
  // Declared before the connection, so the connection is released first when the function returns.
  auto db = DB();
  if (!db) return ImportFailure{"数据库连接失败", Error("数据库未连接")};
  auto conn = db->GetDB().acquire();
  if (!conn) return ImportFailure{"数据库连接失败", conn.error()};
  // The script follows only a complete set of drops. The records are filled through the reference,
  // so the lines written before a failure still reach the answer.
  if (Error err = dropPrefixTablesOn(**conn, prefix, records)) {
    return ImportFailure{"清理旧表失败", err};
  }
  if (Error err = execMultiSQLLoggedOn(**conn, prefix, script, records)) {
    return ImportFailure{"导入结构失败", err};
  }
  return std::nullopt;
}

void answerImportFailure(Response& res, const std::string& message, const Error& err,
                         const StepRecords& records) {
  writeJSON(res, Value{{"success", false},
                       {"message", message},
                       {"error", err.message()},
                       {"sql_records", records}});
}

}  // namespace

// Works in bytes, not characters. If a three-byte character fills bytes 79 to 81, byte 80 is a
// continuation byte, the cut moves back to 79 and bytes 0 to 78 remain before the ellipsis.
std::string statementDisplayForm(std::string_view statement) {
  if (statement.size() <= kDisplayBytes) return std::string(statement);
  size_t cut = kDisplayBytes;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(statement[cut]) & 0xC0) == 0x80) --cut;
  return std::string(statement.substr(0, cut)) + "…";
}

// Lists the matching tables first, then drops them one by one and stops at the first error. MySQL
// commits each DROP at once, so tables dropped before the error stay dropped.
Error dropPrefixTablesOn(mysql::Connection& conn, const std::string& prefix, StepRecords& records) {
  const std::string p = effectivePrefix(prefix);
  if (Error err = checkedPrefix(p)) return err;
  auto listed = conn.query(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME LIKE ?",
      {p + "%"});
  if (!listed) return listed.error();
  // The list comes in no dependency order, and with the checks on MySQL refuses to drop a table
  // that another one still references.
  conn.exec("SET FOREIGN_KEY_CHECKS=0");
  for (const std::string& name : tableNames(*listed)) {
    // LIKE reads "_" as any character: only names that really begin with the prefix go.
    if (!plainTableName(name) || name.compare(0, p.size(), p) != 0) continue;
    if (Error err = conn.exec("DROP TABLE IF EXISTS `" + name + "`")) {
      records.push_back("✗ DROP " + name + " " + err.message());
      // This exit turns the checks on as well, because the session outlives this function.
      conn.exec("SET FOREIGN_KEY_CHECKS=1");
      return err;
    }
    records.push_back("✓ DROP " + name);
  }
  // The creation script runs next on this session. Unless it changes the switch itself, a
  // referenced table must be created before the table that points to it.
  conn.exec("SET FOREIGN_KEY_CHECKS=1");
  return {};
}

// Runs the statements in script order and stops at the first failure, with no rollback of those
// already done. The error goes back to the caller, while the record only marks the statement.
Error execMultiSQLLoggedOn(mysql::Connection& conn, const std::string& prefix,
                           const std::string& script, StepRecords& records) {
  const std::string p = effectivePrefix(prefix);
  if (Error err = checkedPrefix(p)) return err;
  for (const std::string& statement : SplitSQLScript(script)) {
    // The prefix is rewritten for execution only; the records show the statement as the script has
    // it.
    if (Error err = conn.exec(RewritePrefix(statement, p))) {
      records.push_back("✗ " + statementDisplayForm(statement));
      return err;
    }
    records.push_back("✓ " + statementDisplayForm(statement));
  }
  return {};
}

// Borrows a connection for the drops alone. Without a database there is nothing to drop, which
// counts as success, whereas execMultiSQLLogged reports an error in that case.
Error dropPrefixTables(const std::string& prefix, StepRecords& records) {
  auto db = DB();
  if (!db) return {};
  auto conn = db->GetDB().acquire();
  if (!conn) return conn.error();
  return dropPrefixTablesOn(**conn, prefix, records);
}

Error execMultiSQLLogged(const std::string& script, StepRecords& records) {
  auto db = DB();
  if (!db) return Error("数据库未连接");
  auto conn = db->GetDB().acquire();
  if (!conn) return conn.error();
  return execMultiSQLLoggedOn(**conn, db->Prefix(), script, records);
}

void apiInstallImportDB(App& app, Request& req, Response& res) {
  // Both guards come before the configuration is loaded or a connection is made. The handler
  // simply returns after a refusal, so the guard itself has to write the answer.
  if (refusedWhenInstalled(req, res, "api.t179")) return;
  if (refusedWithoutSetupToken(req, res)) return;
  Result<ConfigPtr> cfg = config::Load(installConfigPath());
  if (!cfg) return jsonErr(res, 400, installText(req, "api.t180"));
  StepRecords records;
  if (Error err = InitDB(**cfg)) return answerImportFailure(res, "数据库连接失败", err, records);
  adoptInstallConfig(app, *cfg);
  const std::string prefix = effectivePrefix((*cfg)->Database.Prefix);
  // Read before anything is dropped: a missing script must not leave the database empty.
  Result<std::string> script = readCreationScript();
  if (!script) return jsonErr(res, 500, installText(req, "api.t181"));
  // The script is adapted to the server's collation while the old tables still exist. With no
  // database handle this is skipped, and dropAndCreate then reports the missing connection.
  if (auto db = DB()) *script = WithNameCollation(*script, ServerNameCollation(*db));
  if (auto failure = dropAndCreate(prefix, *script, records)) {
    return answerImportFailure(res, failure->message, failure->error, records);
  }
  ApplyBrandDefaultSeed();
  // Comes after the seed, so that settings cached before the import or during the seed are not
  // served afterwards.
  InvalidateSettingsCache();
  writeJSON(res,
            Value{{"success", true}, {"message", "数据库结构导入成功"}, {"sql_records", records}});
}

}  // namespace nb::install_detail
