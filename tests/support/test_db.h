#pragma once
// The throwaway test database for tests that touch MySQL.
//
// It connects to the server named by NB_TEST_MYSQL_HOST, NB_TEST_MYSQL_PORT,
// NB_TEST_MYSQL_USER and NB_TEST_MYSQL_PASSWORD (scripts/test.sh starts a server and sets
// them); when they are unset the test fails with a message saying so. The database is named
// nbt_<test binary>_<pid>: one per process, emptied (dropped and created again) by every
// TestDatabase that is constructed, and dropped when the process exits. Keep one TestDatabase
// alive at a time.
//
//   class SettingsTest : public ::testing::Test {
//    protected:
//     void SetUp() override {
//       ASSERT_FALSE(db_.RunSQL("CREATE TABLE nb_settings (k VARCHAR(64) PRIMARY KEY, v TEXT)"));
//       ASSERT_FALSE(db_.Init("nb_"));  // DB() now uses the test database
//     }
//     nb::testing::TestDatabase db_;
//   };
//
// Destroying the TestDatabase takes DB() back to absent (when it still holds the handle Init
// installed) and forgets the settings cache, so no test sees another's database or settings.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.h"
#include "core/db/database.h"

namespace nb::mysql {
class Connection;
class Pool;
}

namespace nb::testing {

class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // False when the server is not configured or could not be reached (the test has failed).
  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }

  // A configuration whose database block points at the test database.
  Config config(const std::string& prefix = "nb_") const;
  // InitDB with config(prefix): DB() then uses the test database.
  Error Init(const std::string& prefix = "nb_");

  // One statement on the test database, as written (no prefix rewrite, not counted).
  Error Exec(const std::string& sql);
  // Rows of one query on the test database, as written.
  Result<Rows> Query(const std::string& sql);
  // A session of its own on the test database, outside every pool: another writer, or the
  // holder of a lock (null when the server cannot be reached).
  std::unique_ptr<mysql::Connection> OwnSession() const;
  // A script of ';'-separated statements, each "nb_" rewritten to `prefix`, run in order on
  // one connection; stops at the first failing statement.
  Error RunSQL(std::string_view script, const std::string& prefix = "nb_");
  // RunSQL on a file's contents.
  Error RunSQLFile(const std::string& path, const std::string& prefix = "nb_");

 private:
  bool ready_ = false;
  std::string name_;
  std::shared_ptr<mysql::Pool> pool_;
  std::shared_ptr<Database> installed_;
};

// The statements of a script: split at ';' outside quotes, back-quoted names and comments;
// pieces holding nothing but blanks and comments are left out.
std::vector<std::string> splitSQLStatements(std::string_view script);

}  // namespace nb::testing
