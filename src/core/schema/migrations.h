#pragma once
// Versioned schema migrations: numbered SQL files in the folder "migrations" of the working
// directory (NNNN_name.mysql.sql), recorded in nb_schema_migrations once applied or stamped.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb {

struct SchemaMigrationMeta {
  int64_t Version = 0;
  std::string Name;
  std::string Dialect = "mysql";
  std::string Filename;
  std::string Path;  // not written to JSON
};

struct SchemaMigrateStatus {
  int64_t Current = 0;                       // highest recorded version
  int64_t Target = 0;                        // highest file version
  std::vector<SchemaMigrationMeta> Pending;  // ascending; written as null when empty
  std::vector<int64_t> Applied;              // ascending; written as null when empty
};

// JSON keys "version", "name", "dialect", "filename".
void to_json(Value& out, const SchemaMigrationMeta& meta);
// JSON keys "schema_current", "schema_target", "pending", "applied".
void to_json(Value& out, const SchemaMigrateStatus& status);

// The versions one apply call recorded, in order, and the error that stopped it (if any).
struct SchemaMigrateRun {
  std::vector<int64_t> Applied;  // written as null when empty
  Error Err;
};

// Start-up: prepares the table and, on an installed site whose table records nothing yet,
// stamps every present file as the baseline. Never runs a file.
Error EnsureSchemaMigrationsReady();
// The valid migration files, ascending by version; no folder gives an empty list.
Result<std::vector<SchemaMigrationMeta>> ListSchemaMigrations();
Result<SchemaMigrateStatus> GetSchemaMigrateStatus();
// Runs every pending file in version order (one at a time, under a process-wide lock), each
// on one connection; stops at the first failing file and leaves it unrecorded.
SchemaMigrateRun ApplyPendingSchemaMigrations();
// Records the versions as applied without running them; already recorded ones are skipped.
Error StampSchemaMigrations(const std::vector<SchemaMigrationMeta>& files);
Error StampAllSchemaMigrations();

}  // namespace nb
