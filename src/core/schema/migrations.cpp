/*
 * Matches numbered SQL files in a folder against the versions recorded in nb_schema_migrations,
 * then either runs the unrecorded ones or records them without running them. The folder listing
 * and the table's rows meet in GetSchemaMigrateStatus, whose pending list is what
 * ApplyPendingSchemaMigrations works through. A file that is run gets its row only after its last
 * statement succeeded, so a failed file is still pending on the next call. The table is the state
 * shared by these paths, and each path creates it before reading or writing it.
 */
#include "core/schema/migrations.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "core/config/config.h"
#include "core/db/database.h"
#include "core/schema/sql_script.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/mysql/pool.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMigrationsDir = "migrations";
constexpr const char* kNoDatabase = "数据库未连接";
constexpr const char* kPrefixPlaceholder = "__PREFIX__";

// Only ApplyPendingSchemaMigrations takes this lock. std::mutex is not recursive, so nothing
// called from there may lock it again.
std::mutex& migrationLock() {
  static std::mutex lock;
  return lock;
}

// The primary key on version makes a second insert of the same version fail, which
// StampSchemaMigrations relies on to recognise versions already recorded.
Error ensureSchemaMigrationsTable(Database& db) {
  return db.ExecSQL(
      "CREATE TABLE IF NOT EXISTS nb_schema_migrations ("
      "`version` INT(10) UNSIGNED NOT NULL, "
      "`name` VARCHAR(128) NOT NULL DEFAULT '', "
      "`applied_at` INT(10) UNSIGNED NOT NULL DEFAULT 0, "
      "PRIMARY KEY (`version`)"
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci");
}

Result<std::vector<int64_t>> listAppliedSchemaVersions(Database& db) {
  Result<Rows> rows =
      db.GetAllPrepared("SELECT version FROM nb_schema_migrations ORDER BY version ASC");
  if (!rows) return rows.error();
  std::vector<int64_t> versions;
  versions.reserve(rows->size());
  for (const Row& row : *rows) versions.push_back(AsInt64(Col(row, "version")));
  return versions;
}

std::optional<SchemaMigrationMeta> migrationFromFilename(const std::string& filename) {
  static const RE2 pattern(R"(^(\d{4})_([a-z0-9_]+)\.mysql\.sql$)");
  std::string digits;
  std::string name;
  // The whole name must match: "0007_add_tags.mysql.sql" gives version 7 and name "add_tags",
  // while "7_add_tags.mysql.sql" and "0007_Add.mysql.sql" give nothing. Four digits also keep
  // std::stoll within range.
  if (!RE2::FullMatch(filename, pattern, &digits, &name)) return std::nullopt;
  SchemaMigrationMeta meta;
  meta.Version = std::stoll(digits);
  meta.Name = name;
  meta.Filename = filename;
  meta.Path = (fs::path(kMigrationsDir) / filename).string();
  return meta;
}

Result<std::vector<std::string>> sortedFileNames(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error(fmt::format("open {}: {}", dir.string(), ec.message()));
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : it) {
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) continue;
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order. Sorting makes the choice between two files of one
  // version the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

// Judges by the message text, in any letter case, so MySQL's "Duplicate entry '7' for key" counts
// as a duplicate.
bool duplicateKeyError(const Error& err) {
  const std::string text = toLower(err.message());
  return text.find("duplicate") != std::string::npos || text.find("unique") != std::string::npos;
}

Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  // The test is on the input stream, not on `content`: inserting an empty buffer sets the fail bit
  // of `content`, yet an empty file is a valid read and gives "".
  if (in.bad()) return Error("read failed");
  return content.str();
}

// The configured table prefix as written, or "nb_" when it is blank.
std::string migrationPrefix() {
  ConfigPtr cfg = config::Get();
  // Trimming only decides whether the prefix is blank. A missing configuration also falls back to
  // "nb_".
  if (!cfg || trim(cfg->Database.Prefix).empty()) return "nb_";
  return cfg->Database.Prefix;
}

// Runs every statement of one file on one connection, so that session settings made by an
// earlier statement hold for the later ones. No prefix rewrite: "__PREFIX__" is the only
// placeholder of a migration file.
Error execSchemaSQL(Database& db, const std::string& text, const std::string& prefix) {
  Result<std::string> prefixed = ApplyTablePrefix(text, kPrefixPlaceholder, prefix);
  if (!prefixed) return prefixed.error();
  const std::vector<std::string> statements = SplitSQLScript(*prefixed);
  // A file without statements succeeds without taking a connection, and applyOneMigration then
  // records it like the others.
  if (statements.empty()) return Error();
  Result<mysql::PooledConnection> conn = db.GetDB().acquire();
  if (!conn) return Error(fmt::format("无底层连接: {}", conn.error().message()));
  for (const std::string& statement : statements) {
    // No transaction is opened here. A file that fails at its third statement is left unrecorded,
    // and the next apply starts it again from its first statement.
    if (Error err = (*conn)->exec(statement)) return err;
  }
  return Error();
}

Error applyOneMigration(Database& db, const SchemaMigrationMeta& file, const std::string& prefix,
                        int64_t applied_at) {
  Result<std::string> content = readWholeFile(file.Path);
  if (!content) return Error(fmt::format("读取 {}: {}", file.Filename, content.error().message()));
  if (Error err = execSchemaSQL(db, *content, prefix)) {
    return Error(fmt::format("迁移 {:04d} ({}) 失败: {}", file.Version, file.Name, err.message()));
  }
  // Must come after the statements: a row written earlier would hide a failed file from the
  // pending list. If this insert itself fails, the file counts as failed and remains pending.
  Result<int64_t> recorded = db.InsertPrepared(
      "INSERT INTO nb_schema_migrations (version, name, applied_at) VALUES (?, ?, ?)",
      {file.Version, file.Name, applied_at});
  if (!recorded) {
    return Error(fmt::format("记录迁移 {:04d} 失败: {}", file.Version, recorded.error().message()));
  }
  logf("[schema] applied {:04d}_{}", file.Version, file.Name);
  return Error();
}

Value nullWhenEmpty(const Value& list) { return list.empty() ? Value(nullptr) : list; }

}  // namespace

void to_json(Value& out, const SchemaMigrationMeta& meta) {
  out = Value{{"version", meta.Version},
              {"name", meta.Name},
              {"dialect", meta.Dialect},
              {"filename", meta.Filename}};
}

void to_json(Value& out, const SchemaMigrateStatus& status) {
  out = Value::object();
  out["schema_current"] = status.Current;
  out["schema_target"] = status.Target;
  out["pending"] = nullWhenEmpty(Value(status.Pending));
  out["applied"] = nullWhenEmpty(Value(status.Applied));
}

Result<std::vector<SchemaMigrationMeta>> ListSchemaMigrations() {
  std::error_code ec;
  // With an error code, exists() returns false instead of throwing, so a folder that cannot be
  // examined also gives an empty list.
  if (!fs::exists(kMigrationsDir, ec)) return std::vector<SchemaMigrationMeta>{};
  Result<std::vector<std::string>> names = sortedFileNames(kMigrationsDir);
  if (!names) return names.error();
  std::vector<SchemaMigrationMeta> files;
  std::set<int64_t> taken;
  for (const std::string& filename : *names) {
    std::optional<SchemaMigrationMeta> meta = migrationFromFilename(filename);
    // Version 0 is skipped because 0 stands for "none" in the status. Of two files with one
    // version, the first by name wins: "0007_a.mysql.sql" is kept and "0007_b.mysql.sql" dropped.
    if (!meta || meta->Version == 0 || !taken.insert(meta->Version).second) continue;
    files.push_back(std::move(*meta));
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.Version < b.Version; });
  return files;
}

Result<SchemaMigrateStatus> GetSchemaMigrateStatus() {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error(kNoDatabase);
  if (Error err = ensureSchemaMigrationsTable(*db)) return err;
  Result<std::vector<SchemaMigrationMeta>> files = ListSchemaMigrations();
  if (!files) return files.error();
  Result<std::vector<int64_t>> applied = listAppliedSchemaVersions(*db);
  if (!applied) return applied.error();

  SchemaMigrateStatus status;
  status.Applied = *applied;
  if (!applied->empty()) status.Current = applied->back();
  if (!files->empty()) status.Target = files->back().Version;
  const std::set<int64_t> recorded(applied->begin(), applied->end());
  for (const SchemaMigrationMeta& file : *files) {
    // Each file is checked against the recorded set, not against Current, so gaps are found. With
    // 1, 2 and 4 recorded and files 1 to 5, Current is 4, Target is 5 and Pending holds 3 and 5.
    if (!recorded.contains(file.Version)) status.Pending.push_back(file);
  }
  return status;
}

Error EnsureSchemaMigrationsReady() {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error();
  if (Error err = ensureSchemaMigrationsTable(*db)) return err;
  Result<std::vector<int64_t>> applied = listAppliedSchemaVersions(*db);
  if (!applied) return applied.error();
  // A single recorded row rules out the baseline. Stamping again would mark files added since then
  // as applied, though they never ran.
  if (!applied->empty() || !config::Installed()) return Error();

  Result<std::vector<SchemaMigrationMeta>> files = ListSchemaMigrations();
  if (!files) return files.error();
  if (files->empty()) return Error();
  if (Error err = StampSchemaMigrations(*files)) return err;
  logf("[schema] baseline stamped to {} ({} files)", files->back().Version, files->size());
  return Error();
}

Error StampSchemaMigrations(const std::vector<SchemaMigrationMeta>& files) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error(kNoDatabase);
  if (Error err = ensureSchemaMigrationsTable(*db)) return err;
  const int64_t stamped_at = now();
  for (const SchemaMigrationMeta& file : files) {
    Result<int64_t> inserted = db->InsertPrepared(
        "INSERT INTO nb_schema_migrations (version, name, applied_at) VALUES (?, ?, ?)",
        {file.Version, file.Name, stamped_at});
    // A duplicate means the version is already recorded, so stamping may be repeated. Other errors
    // stop the loop, and rows inserted before them stay.
    if (!inserted && !duplicateKeyError(inserted.error())) return inserted.error();
  }
  return Error();
}

Error StampAllSchemaMigrations() {
  Result<std::vector<SchemaMigrationMeta>> files = ListSchemaMigrations();
  if (!files) return files.error();
  return StampSchemaMigrations(*files);
}

SchemaMigrateRun ApplyPendingSchemaMigrations() {
  // Taken before the status is read and held until the last file is recorded. A second caller
  // therefore waits, then sees the first one's rows instead of running the same files again.
  std::lock_guard<std::mutex> hold(migrationLock());
  SchemaMigrateRun run;
  std::shared_ptr<Database> db = DB();
  if (!db) {
    run.Err = Error(kNoDatabase);
    return run;
  }
  if ((run.Err = ensureSchemaMigrationsTable(*db))) return run;
  Result<SchemaMigrateStatus> status = GetSchemaMigrateStatus();
  if (!status) {
    run.Err = status.error();
    return run;
  }
  if (status->Pending.empty()) return run;

  const std::string prefix = migrationPrefix();
  // The prefix becomes part of the SQL text and cannot be bound as a parameter, so it is checked
  // before the first file runs.
  if (!config::ValidPrefix(prefix)) {
    run.Err = Error("table prefix must be 1 to 32 letters, digits or underscores");
    return run;
  }
  const int64_t applied_at = now();
  for (const SchemaMigrationMeta& file : status->Pending) {
    // Later files may build on earlier ones, so the first failure ends the run. With 3, 4 and 5
    // pending and 4 failing, Applied holds only 3.
    if ((run.Err = applyOneMigration(*db, file, prefix, applied_at))) return run;
    run.Applied.push_back(file.Version);
  }
  return run;
}

}  // namespace nb
