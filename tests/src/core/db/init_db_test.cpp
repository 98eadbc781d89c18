// InitDB: pool limits from the configuration, the errors it answers and the handle it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/db/database.h"
#include "platform/mysql/pool.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

class InitDBTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ready()); }
  testing::TestDatabase db_;
};

// The open limit is capped at 50; every connection the pool may open may also stay idle, and
// without an open limit one idle connection is kept per HTTP worker.
TEST_F(InitDBTest, PoolLimitsAreCapped) {
  const int64_t workers = std::max<int64_t>(16, 4 * std::thread::hardware_concurrency());
  struct Case {
    int64_t open, idle, want_open, want_idle;
  } cases[] = {{80, 30, 50, 50},     {20, 5, 20, 20},       {4, 8, 4, 4},
               {0, 0, 0, workers}, {-3, 2, -3, workers}};
  for (const Case& c : cases) {
    Config cfg = db_.config();
    cfg.Database.MaxOpenConns = c.open;
    cfg.Database.MaxIdleConns = c.idle;
    ASSERT_FALSE(InitDB(cfg));
    auto stats = DB()->GetDB().stats();
    EXPECT_EQ(stats.max_open, c.want_open) << c.open;
    EXPECT_EQ(stats.max_idle, c.want_idle) << c.idle;
  }
  SetDBForTesting(nullptr);
}

TEST_F(InitDBTest, FailuresLeaveTheHandleAsItWas) {
  ASSERT_FALSE(db_.Init("nb_"));
  std::shared_ptr<Database> before = DB();

  Config bad_port = db_.config();
  bad_port.Database.Port = "33x";
  EXPECT_EQ(InitDB(bad_port).message(), "连接 MySQL 失败: invalid port \"33x\"");

  Config wrong_password = db_.config();
  wrong_password.Database.Password = "wrong";
  std::string message = InitDB(wrong_password).message();
  EXPECT_EQ(message.rfind("MySQL ping 失败: Error 1045 (28000): Access denied", 0), 0u) << message;

  Config no_database = db_.config();
  no_database.Database.Database = "nbt_does_not_exist";
  EXPECT_EQ(InitDB(no_database).message().rfind("MySQL ping 失败: Error 1049", 0), 0u);

  EXPECT_EQ(DB(), before);
}

TEST_F(InitDBTest, PrefixMustBeAPlainIdentifier) {
  for (const char* prefix :
       {"", "nb-", "x`; DROP TABLE y; --", "a b", "p.q", "abcdefghijklmnopqrstuvwxyz_1234567"}) {
    Config cfg = db_.config(prefix);
    Error error = InitDB(cfg);
    ASSERT_TRUE(error) << prefix;
    EXPECT_NE(error.message().find("use 1 to 32 letters, digits or underscores"),
              std::string::npos);
  }
  EXPECT_EQ(DB(), nullptr);
  for (const char* prefix : {"nb_", "Site2_", "x", "abcdefghijklmnopqrstuvwxyz_12345"}) {
    EXPECT_FALSE(db_.Init(prefix)) << prefix;
    EXPECT_EQ(DB()->Prefix(), prefix);
  }
}

}  // namespace
}  // namespace nb
