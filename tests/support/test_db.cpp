/*
 * Gives a test process its own database on the MySQL server named by the environment, and runs SQL
 * on it. The constructor recreates the database, arranges its drop at process exit and opens a
 * small pool; ready_ turns true only after all of that, and Init, Exec, Query and RunSQL return an
 * error until then. Exec, Query and RunSQL work through that pool, while Init installs a separate
 * handle as DB(), which the destructor takes back. Scripts are cut into statements by a scanner
 * that knows just enough SQL to tell a separating ';' from one in a quote or comment.
 */
#include "test_db.h"

#include <errno.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/db/settings.h"
#include "platform/mysql/pool.h"

namespace nb::testing {

namespace {

constexpr const char* kUnavailable = "test database unavailable (see the first failure)";

// Fills `problem` only when it returns nullopt. A variable counts as missing when it is unset; one
// that is set but empty passes this check.
std::optional<mysql::ConnectOptions> serverFromEnvironment(std::string& problem) {
  const char* host = std::getenv("NB_TEST_MYSQL_HOST");
  const char* port = std::getenv("NB_TEST_MYSQL_PORT");
  const char* user = std::getenv("NB_TEST_MYSQL_USER");
  const char* password = std::getenv("NB_TEST_MYSQL_PASSWORD");
  if (!host || !port || !user || !password) {
    problem =
        "NB_TEST_MYSQL_HOST, NB_TEST_MYSQL_PORT, NB_TEST_MYSQL_USER and NB_TEST_MYSQL_PASSWORD "
        "must name a MySQL/MariaDB test server: run the tests through scripts/test.sh, or "
        "export them yourself";
    return std::nullopt;
  }
  mysql::ConnectOptions options;
  options.host = host;
  options.port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
  options.user = user;
  options.password = password;
  // strtoul gives 0 for text without leading digits, so "abc" is refused here along with 65536.
  if (options.port == 0 || options.port > 65535) {
    problem = fmt::format("NB_TEST_MYSQL_PORT {:?} is not a port number", port);
    return std::nullopt;
  }
  return options;
}

// A binary called Settings-Test with process id 4242 gives nbt_settings_test_4242. Cutting the
// middle part to 40 characters keeps the whole within MySQL's limit of 64 for a database name, and
// the replaced punctuation means the name needs no escaping inside back-quotes.
std::string databaseName() {
  std::string binary;
  for (char c : std::string(program_invocation_short_name)) {
    unsigned char u = static_cast<unsigned char>(c);
    binary += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
  }
  return fmt::format("nbt_{}_{}", binary.substr(0, 40), ::getpid());
}

struct PendingDrop {
  mysql::ConnectOptions server;
  std::string name;
};

PendingDrop& pendingDrop() {
  static PendingDrop drop;
  return drop;
}

// Opens a connection of its own, as no TestDatabase or pool need exist by now. If the server
// cannot be reached, the drop is quietly left out.
void dropAtExit() {
  const PendingDrop& drop = pendingDrop();
  auto conn = mysql::Connection::open(drop.server);
  if (conn.ok()) (*conn)->exec(fmt::format("DROP DATABASE IF EXISTS `{}`", drop.name));
}

void dropWhenProcessEnds(const mysql::ConnectOptions& server, const std::string& name) {
  static bool registered = false;
  // Calling pendingDrop() before atexit matters: exit work runs in reverse order, so the static
  // constructed first is still alive when dropAtExit reads it. Later calls replace its contents
  // without registering a second handler.
  pendingDrop() = {server, name};
  if (!registered) std::atexit(dropAtExit);
  registered = true;
}

// The drop comes first because an earlier TestDatabase in this process used the same name, and its
// tables must not carry over.
Error recreate(mysql::Connection& admin, const std::string& name) {
  if (Error e = admin.exec(fmt::format("DROP DATABASE IF EXISTS `{}`", name))) return e;
  return admin.exec(
      fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci", name));
}

// Cells are matched to column names by position, so each row becomes an object keyed by column
// name.
Rows toRows(const mysql::QueryResult& result) {
  Rows rows;
  for (const auto& cells : result.rows) {
    Row row = Value::object();
    for (size_t i = 0; i < cells.size(); ++i) row[result.columns[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Index just past the quoted text that starts at `start` ('...', "..." or `...`); a doubled
// quote or (outside back-quotes) a backslash escapes the next character.
size_t quotedEnd(std::string_view script, size_t start) {
  const char quote = script[start];
  size_t i = start + 1;
  while (i < script.size()) {
    if (script[i] == '\\' && quote != '`') {
      i += 2;
    } else if (script[i] != quote) {
      // In 'it''s' the quotes at 3 and 4 form a pair and are skipped together; the one at 6 has no
      // partner, so the result is 7.
      ++i;
    } else if (i + 1 < script.size() && script[i + 1] == quote) {
      i += 2;
    } else {
      return i + 1;
    }
  }
  // Reached when the quote is never closed, or when a final backslash moved `i` past the end; the
  // rest of the script then counts as quoted.
  return script.size();
}

// MySQL takes "--" as a comment only before a blank or the end of the text, so the one in 5--3
// stays code.
bool startsLineComment(std::string_view script, size_t i) {
  if (script[i] == '#') return true;
  return script.compare(i, 2, "--") == 0 && (i + 2 == script.size() || isBlank(script[i + 2]));
}

std::string trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && isBlank(text[first])) ++first;
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Longer text keeps 77 bytes plus the dots, so the result never exceeds 80.
std::string excerpt(const std::string& sql) {
  return sql.size() <= 80 ? sql : sql.substr(0, 77) + "...";
}

}  // namespace

TestDatabase::TestDatabase() {
  std::string problem;
  auto server = serverFromEnvironment(problem);
  if (!server) {
    // Fatal assertions cannot be used in a constructor, so each failure is recorded and followed
    // by a plain return that leaves ready_ false.
    ADD_FAILURE() << problem;
    return;
  }
  name_ = databaseName();
  auto admin = mysql::Connection::open(*server);
  if (!admin.ok()) {
    ADD_FAILURE() << "cannot reach the test MySQL server at " << server->host << ":" << server->port
                  << ": " << admin.error().message();
    return;
  }
  if (Error e = recreate(**admin, name_)) {
    ADD_FAILURE() << "cannot create the test database " << name_ << ": " << e.message();
    return;
  }
  dropWhenProcessEnds(*server, name_);
  mysql::PoolOptions options;
  options.connect = *server;
  options.connect.database = name_;
  options.max_open = 4;
  options.max_idle = 4;
  pool_ = mysql::Pool::open(std::move(options));
  // Settings cached from a previous database would otherwise be served for this one.
  InvalidateSettingsCache();
  ready_ = true;
}

TestDatabase::~TestDatabase() {
  // A handle that someone else has installed since Init is left in place.
  if (installed_ && DB() == installed_) SetDBForTesting(nullptr);
  InvalidateSettingsCache();
}

Config TestDatabase::config(const std::string& prefix) const {
  std::string problem;
  // Without a usable environment the server fields take their defaults, so a Config still comes
  // back and the caller gets no error.
  auto server = serverFromEnvironment(problem).value_or(mysql::ConnectOptions{});
  Config cfg;
  cfg.Database.Host = server.host;
  cfg.Database.Port = std::to_string(server.port);
  cfg.Database.User = server.user;
  cfg.Database.Password = server.password;
  cfg.Database.Database = name_;
  cfg.Database.Charset = "utf8mb4";
  cfg.Database.Prefix = prefix;
  return cfg;
}

std::unique_ptr<mysql::Connection> TestDatabase::OwnSession() const {
  std::string problem;
  auto server = serverFromEnvironment(problem);
  if (!ready_ || !server) return nullptr;
  server->database = name_;
  auto conn = mysql::Connection::open(*server);
  return conn.ok() ? std::move(*conn) : nullptr;
}

Error TestDatabase::Init(const std::string& prefix) {
  if (!ready_) return Error(kUnavailable);
  Error error = InitDB(config(prefix));
  // Remembered only on success, so the destructor can recognise the handle as its own.
  if (!error) installed_ = DB();
  return error;
}

Error TestDatabase::Exec(const std::string& sql) {
  if (!ready_) return Error(kUnavailable);
  auto conn = pool_->acquire();
  if (!conn.ok()) return conn.error();
  return (*conn)->exec(sql);
}

Result<Rows> TestDatabase::Query(const std::string& sql) {
  if (!ready_) return Error(kUnavailable);
  auto conn = pool_->acquire();
  if (!conn.ok()) return conn.error();
  auto result = (*conn)->query(sql);
  if (!result.ok()) return result.error();
  return toRows(*result);
}

Error TestDatabase::RunSQL(std::string_view script, const std::string& prefix) {
  if (!ready_) return Error(kUnavailable);
  // One connection serves the whole script, so session state such as SET variables and temporary
  // tables lasts from one statement to the next.
  auto conn = pool_->acquire();
  if (!conn.ok()) return conn.error();
  for (const std::string& statement : splitSQLStatements(script)) {
    std::string sql = RewritePrefix(statement, prefix);
    if (Error e = (*conn)->exec(sql)) {
      // Quotes the SQL after the prefix rewrite, as the server saw it. Statements before it have
      // already run and are not undone here.
      return Error(fmt::format("{} (in: {})", e.message(), excerpt(sql)));
    }
  }
  return {};
}

Error TestDatabase::RunSQLFile(const std::string& path, const std::string& prefix) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("cannot read {}", path));
  std::ostringstream text;
  text << in.rdbuf();
  return RunSQL(text.str(), prefix);
}

// Each pass takes one whole token, from `i` to `end`, and copies it to `current`, so comments
// inside a statement are kept. has_code records whether anything but blanks and comments was seen:
// "SELECT 1; -- done" yields just "SELECT 1", because the piece after the ';' never sets it.
std::vector<std::string> splitSQLStatements(std::string_view script) {
  std::vector<std::string> statements;
  std::string current;
  bool has_code = false;
  auto finishStatement = [&] {
    if (has_code) statements.push_back(trimmed(current));
    current.clear();
    has_code = false;
  };
  size_t i = 0;
  while (i < script.size()) {
    const char c = script[i];
    size_t end = i + 1;
    if (c == '\'' || c == '"' || c == '`') {
      end = quotedEnd(script, i);
      has_code = true;
    } else if (startsLineComment(script, i)) {
      // Stops before the newline, which the next pass copies as a blank; without one, the comment
      // runs to the end.
      end = std::min(script.find('\n', i), script.size());
    } else if (script.compare(i, 2, "/*") == 0) {
      size_t close = script.find("*/", i + 2);
      end = close == std::string_view::npos ? script.size() : close + 2;
      has_code = has_code || script.compare(i, 3, "/*!") == 0;  // versioned code, not a comment
    } else if (c == ';') {
      finishStatement();
      ++i;
      // Skips the copy below, so the ';' does not become part of any statement.
      continue;
    } else if (!isBlank(c)) {
      has_code = true;
    }
    current.append(script.substr(i, end - i));
    i = end;
  }
  // Picks up a last statement that has no closing ';'.
  finishStatement();
  return statements;
}

}  // namespace nb::testing
