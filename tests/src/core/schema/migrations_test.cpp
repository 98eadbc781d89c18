// Versioned migrations run from a scratch working directory with its own migrations folder.
#include "core/schema/migrations.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/config.h"
#include "tests/src/core/schema/schema_fixture.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Runs the migration functions against files written into a throwaway directory and checks what
// they list, stamp, apply and report. Migration paths are relative
// ("migrations/0002_add_x.mysql.sql"), so SetUp moves the process into a new temporary directory
// and publishes a config for the test database. A test then writes files, may mark the site
// installed or change the prefix, calls the functions and reads the stamped versions back through
// recorded(). Working directory and config belong to the whole process, so TearDown puts both back
// and tests must not run side by side in one process.
class MigrationsTest : public SchemaTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside the base SetUp only returns from that function; the wrapper makes
    // this one stop as well instead of carrying on without a database.
    ASSERT_NO_FATAL_FAILURE(SchemaTest::SetUp());
    previous_dir_ = fs::current_path();
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/nb-migrations-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_dir_ = pattern;
    fs::current_path(work_dir_);
    previous_config_ = config::Get();
    config::Set(std::make_shared<Config>(test_db_.config("nb_")));
  }

  void TearDown() override {
    config::Set(previous_config_);
    // The process leaves the scratch directory before it is deleted, otherwise later tests would
    // start in a directory that no longer exists.
    fs::current_path(previous_dir_);
    fs::remove_all(work_dir_);
  }

  void writeFile(const std::string& relative, const std::string& content = "") {
    fs::create_directories(fs::path(relative).parent_path());
    std::ofstream(relative, std::ios::binary) << content;
  }

  void markInstalled() { writeFile(config::kInstallLockPath, "installed"); }

  // Publishes a new config that differs only in its prefix. The database opened by SetUp under
  // "nb_" is not opened again, so recorded() can go on reading nb_schema_migrations.
  void setPrefix(const std::string& prefix) {
    auto cfg = std::make_shared<Config>(test_db_.config("nb_"));
    cfg->Database.Prefix = prefix;
    config::Set(cfg);
  }

  // Versions in ascending order, for example "1,2,3". GROUP_CONCAT over no rows gives NULL, which
  // IFNULL replaces.
  std::string recorded() {
    return text(
        "SELECT IFNULL(GROUP_CONCAT(version ORDER BY version), '') "
        "FROM nb_schema_migrations");
  }

  fs::path previous_dir_;
  fs::path work_dir_;
  ConfigPtr previous_config_;
};

TEST_F(MigrationsTest, ListsOnlyWellNamedFilesOncePerVersion) {
  writeFile("migrations/0001_init.mysql.sql");
  writeFile("migrations/0002_add_x.mysql.sql");
  writeFile("migrations/0002_other.mysql.sql");
  // From here on each entry breaks one naming rule: a capital letter, version zero, fewer than
  // four digits, no dialect part, another extension, and a directory instead of a file.
  writeFile("migrations/0003_Bad.mysql.sql");
  writeFile("migrations/0000_zero.mysql.sql");
  writeFile("migrations/12_short.mysql.sql");
  writeFile("migrations/0005_x.sql");
  writeFile("migrations/readme.txt");
  fs::create_directories("migrations/0004_folder.mysql.sql");

  Result<std::vector<SchemaMigrationMeta>> files = ListSchemaMigrations();
  ASSERT_TRUE(files.ok()) << files.error().message();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].Version, 1);
  // Two files claim version 2; only add_x is kept, so a version can never be applied twice from
  // one listing.
  EXPECT_EQ((*files)[1].Version, 2);
  EXPECT_EQ((*files)[1].Name, "add_x");
  EXPECT_EQ((*files)[1].Path, "migrations/0002_add_x.mysql.sql");
  EXPECT_EQ(Value((*files)[1]), Value::parse(R"({"version":2,"name":"add_x","dialect":"mysql",)"
                                             R"("filename":"0002_add_x.mysql.sql"})"));
}

TEST_F(MigrationsTest, WithoutFolderNothingIsPending) {
  Result<SchemaMigrateStatus> status = GetSchemaMigrateStatus();
  ASSERT_TRUE(status.ok()) << status.error().message();
  // Empty lists are written as JSON null, not as [].
  EXPECT_EQ(Value(*status), Value::parse(R"({"schema_current":0,"schema_target":0,)"
                                         R"("pending":null,"applied":null})"));
  SchemaMigrateRun run = ApplyPendingSchemaMigrations();
  EXPECT_FALSE(run.Err);
  EXPECT_TRUE(run.Applied.empty());
}

TEST_F(MigrationsTest, InstalledSiteStampsTheBaselineWithoutRunningFiles) {
  writeFile("migrations/0001_init.mysql.sql", "CREATE TABLE __PREFIX__never_a (x int)");
  writeFile("migrations/0002_add_x.mysql.sql", "CREATE TABLE __PREFIX__never_b (x int)");
  markInstalled();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(EnsureSchemaMigrationsReady());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[schema] baseline stamped to 2 (2 files)"), std::string::npos) << log;
  EXPECT_EQ(recorded(), "1,2");
  // The files would have created tables when run, so finding none proves that they were only
  // recorded. The backslash makes the underscore literal, since LIKE treats a bare one as a
  // wildcard.
  EXPECT_TRUE(tables("nb\\_never%").empty());

  // Files added later stay pending; the baseline is not stamped again.
  writeFile("migrations/0003_more.mysql.sql", "SELECT 1");
  EXPECT_FALSE(EnsureSchemaMigrationsReady());
  EXPECT_EQ(recorded(), "1,2");
}

TEST_F(MigrationsTest, UninstalledSiteOnlyPreparesTheTable) {
  writeFile("migrations/0001_init.mysql.sql", "SELECT 1");
  EXPECT_FALSE(EnsureSchemaMigrationsReady());
  // The query would fail on a missing table, so this also shows that the table was created.
  EXPECT_EQ(recorded(), "");
}

TEST_F(MigrationsTest, AppliesPendingFilesOnOneConnectionUnderTheConfiguredPrefix) {
  writeFile("migrations/0001_init.mysql.sql", "SELECT 1");
  writeFile("migrations/0002_add_x.mysql.sql", "SELECT 1");
  ASSERT_FALSE(StampAllSchemaMigrations());
  // A semicolon inside a comment must not split a statement, and the last statement has no
  // semicolon yet must run. @answer exists only in the session that set it; on another connection
  // the INSERT would store NULL.
  writeFile("migrations/0003_session.mysql.sql",
            "-- the variable lives in the session of this file's connection\n"
            "  -- indented comment; with a semicolon\n"
            "SET @answer = 42;\n"
            "CREATE TABLE __PREFIX__mig_answer (v int); -- trailing note\n"
            "INSERT INTO __PREFIX__mig_answer VALUES (@answer);\n"
            "CREATE TABLE nb_mig_literal (x int)\n");
  setPrefix("mig_");

  Result<SchemaMigrateStatus> status = GetSchemaMigrateStatus();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->Current, 2);
  EXPECT_EQ(status->Target, 3);
  ASSERT_EQ(status->Pending.size(), 1u);
  EXPECT_EQ(status->Pending[0].Version, 3);

  SchemaMigrateRun run = ApplyPendingSchemaMigrations();
  EXPECT_FALSE(run.Err) << run.Err.message();
  EXPECT_EQ(run.Applied, std::vector<int64_t>{3});
  // __PREFIX__mig_answer under the prefix "mig_" becomes mig_mig_answer, while the literal
  // nb_mig_literal checked next keeps its name.
  EXPECT_EQ(number("SELECT v FROM mig_mig_answer"), 42);
  EXPECT_EQ(tables("nb\\_mig\\_literal"), std::vector<std::string>{"nb_mig_literal"});
  EXPECT_EQ(recorded(), "1,2,3");
  EXPECT_TRUE(ApplyPendingSchemaMigrations().Applied.empty());
}

TEST_F(MigrationsTest, FailingFileStopsAtItsVersion) {
  writeFile("migrations/0003_good.mysql.sql", "CREATE TABLE __PREFIX__mig_good (x int)");
  writeFile("migrations/0004_broken.mysql.sql",
            "CREATE TABLE __PREFIX__mig_first (x int);\nINSERT INTO __PREFIX__missing VALUES (1)");
  writeFile("migrations/0005_later.mysql.sql", "CREATE TABLE __PREFIX__mig_later (x int)");

  SchemaMigrateRun run = ApplyPendingSchemaMigrations();
  EXPECT_EQ(run.Applied, std::vector<int64_t>{3});
  ASSERT_TRUE(run.Err);
  EXPECT_TRUE(run.Err.message().starts_with("迁移 0004 (broken) 失败: ")) << run.Err.message();
  EXPECT_EQ(recorded(), "3");
  // The first statement of 0004 stays in effect because a CREATE TABLE cannot be rolled back,
  // although version 4 is not recorded. nb_mig_later is absent since nothing after the failure
  // runs.
  EXPECT_EQ(tables("nb\\_mig\\_%"), (std::vector<std::string>{"nb_mig_first", "nb_mig_good"}));

  // The next apply runs the whole failed file again from its first statement.
  writeFile("migrations/0004_broken.mysql.sql",
            "CREATE TABLE IF NOT EXISTS __PREFIX__mig_first (x int)");
  // nb_mig_first is left over from the failed run, so the rewritten file gets through only thanks
  // to its IF NOT EXISTS; version 5 then follows in the same run.
  run = ApplyPendingSchemaMigrations();
  EXPECT_FALSE(run.Err) << run.Err.message();
  EXPECT_EQ(run.Applied, (std::vector<int64_t>{4, 5}));
}

TEST_F(MigrationsTest, UnreadableFileIsReportedByName) {
  fs::create_directories("migrations");
  // A dangling link fails to open for every user, whereas a file without read permission would
  // still open for root.
  fs::create_symlink("gone.sql", "migrations/0001_init.mysql.sql");  // listed, not readable
  SchemaMigrateRun run = ApplyPendingSchemaMigrations();
  EXPECT_TRUE(run.Err.message().starts_with("读取 0001_init.mysql.sql: ")) << run.Err.message();
}

TEST_F(MigrationsTest, RefusesAPrefixThatCouldChangeTheStatements) {
  writeFile("migrations/0001_init.mysql.sql", "CREATE TABLE __PREFIX__posts (x int)");
  // Pasted in unchecked, this would expand to CREATE TABLE x (y int); DROP TABLE nb_settings;
  // CREATE TABLE zposts (x int).
  setPrefix("x (y int); DROP TABLE nb_settings; CREATE TABLE z");
  SchemaMigrateRun run = ApplyPendingSchemaMigrations();
  EXPECT_TRUE(run.Err);
  EXPECT_TRUE(run.Applied.empty());
  EXPECT_EQ(recorded(), "");
}

TEST_F(MigrationsTest, StampingTwiceIsSilent) {
  writeFile("migrations/0001_init.mysql.sql", "SELECT 1");
  EXPECT_FALSE(StampAllSchemaMigrations());
  EXPECT_FALSE(StampAllSchemaMigrations());
  EXPECT_EQ(recorded(), "1");
}

TEST_F(MigrationsTest, WithoutDatabaseEveryEntryPointSaysSo) {
  SetDBForTesting(nullptr);
  // Preparing without a database counts as success here; the other three calls report the missing
  // connection.
  EXPECT_FALSE(EnsureSchemaMigrationsReady());
  EXPECT_EQ(GetSchemaMigrateStatus().error().message(), "数据库未连接");
  EXPECT_EQ(ApplyPendingSchemaMigrations().Err.message(), "数据库未连接");
  EXPECT_EQ(StampSchemaMigrations({}).message(), "数据库未连接");
}

}  // namespace
}  // namespace nb
