// The kept-copy rule: up to date while young and no change was noted since its read began; one
// read at a time, the others served the copy at hand or sharing the one read under way; a
// required generation is never served an older copy; drops and failed reads are not kept.
#include "core/db/kept_copy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/db/mysql_database.h"
#include "core/web/clock.h"
#include "platform/mysql/pool.h"
#include "tests/support/server_process.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

// A read that counts itself, answers the next value to hand out, and can be held until let go.
class FakeRead {
 public:
  std::optional<int> operator()(Database&) {
    std::unique_lock lock(mu_);
    const int mine = ++reads_;
    ++started_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    if (fail_) return std::nullopt;
    return mine * 10;
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void letGo() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  void waitStarted(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_ >= n; });
  }
  void failing(bool fail) {
    std::lock_guard lock(mu_);
    fail_ = fail;
  }
  int reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool fail_ = false;
  int reads_ = 0;
  int started_ = 0;
};

class KeptCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSteadyClockForTesting([this] { return clock_.load(); });
  }
  void TearDown() override { setSteadyClockForTesting(nullptr); }

  // A handle the fake reads never use: nothing listens on its port.
  static std::shared_ptr<Database> idleHandle() {
    mysql::PoolOptions options;
    options.connect.host = "127.0.0.1";
    options.connect.port = static_cast<unsigned>(nb::testing::freeLoopbackPort());
    return std::make_shared<MySQLDatabase>(mysql::Pool::open(options), "nb_");
  }

  int get(CopyWant want) {
    return copy_.get(db_, want, [this](Database& db) { return read_(db); });
  }
  std::future<int> getLater(CopyWant want) {
    return std::async(std::launch::async, [this, want] { return get(want); });
  }

  std::atomic<std::chrono::steady_clock::time_point> clock_{
      std::chrono::steady_clock::time_point{} + 1000h};
  std::shared_ptr<Database> db_ = idleHandle();
  KeptCopy<int> copy_{45s};
  FakeRead read_;
};

TEST_F(KeptCopyTest, KeptUntilAChangeOrTheLifetimeThenReadOnce) {
  EXPECT_EQ(get({0, 0}), 10);
  EXPECT_EQ(get({0, 0}), 10);
  clock_ = clock_.load() + 44s;
  EXPECT_EQ(get({0, 0}), 10);
  clock_ = clock_.load() + 1s;
  EXPECT_EQ(get({0, 0}), 20);
  EXPECT_EQ(get({1, 0}), 30);  // a change noted
  EXPECT_EQ(get({1, 0}), 30);
  EXPECT_EQ(read_.reads(), 3);
  EXPECT_EQ(copy_.get(nullptr, {1, 0}, [](Database&) { return std::optional<int>(99); }), 0);
  EXPECT_EQ(copy_.get(idleHandle(), {1, 0}, [](Database&) { return std::optional<int>(99); }), 99)
      << "a copy read through another handle";
}

// The issue this type exists for: many views right after one change run one read.
TEST_F(KeptCopyTest, ManyViewsAfterOneChangeRunOneRead) {
  EXPECT_EQ(get({0, 0}), 10);
  read_.hold();
  std::future<int> first = getLater({1, 0});
  read_.waitStarted(2);
  std::vector<std::future<int>> others;
  for (int i = 0; i < 32; ++i) others.push_back(getLater({1, 0}));
  for (auto& other : others) EXPECT_EQ(other.get(), 10) << "served the copy at hand";
  read_.letGo();
  EXPECT_EQ(first.get(), 20);
  EXPECT_EQ(get({1, 0}), 20);
  EXPECT_EQ(read_.reads(), 2);
}

TEST_F(KeptCopyTest, WithoutACopyEveryoneSharesTheOneRead) {
  read_.hold();
  std::future<int> first = getLater({0, 0});
  read_.waitStarted(1);
  std::vector<std::future<int>> others;
  for (int i = 0; i < 32; ++i) others.push_back(getLater({0, 0}));
  read_.letGo();
  EXPECT_EQ(first.get(), 10);
  for (auto& other : others) EXPECT_EQ(other.get(), 10);
  EXPECT_EQ(read_.reads(), 1);
}

// A member's view after his own change (required 2) is never served a copy read before it, nor
// the result of a read that began before it: it waits, then reads.
TEST_F(KeptCopyTest, ARequiredGenerationWaitsForAReadThatBeganLateEnough) {
  EXPECT_EQ(get({0, 0}), 10);
  read_.hold();
  std::future<int> early = getLater({1, 0});
  read_.waitStarted(2);
  std::future<int> writer = getLater({2, 2});
  EXPECT_EQ(get({2, 0}), 10) << "a guest is served the copy at hand";
  EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
  read_.letGo();
  EXPECT_EQ(early.get(), 20);
  EXPECT_EQ(writer.get(), 30);
  EXPECT_EQ(get({2, 2}), 30);
  EXPECT_EQ(read_.reads(), 3);
}

TEST_F(KeptCopyTest, AReadUnderWayWhenDroppedIsNeitherKeptNorShared) {
  EXPECT_EQ(get({0, 0}), 10);
  clock_ = clock_.load() + 45s;
  read_.hold();
  std::future<int> before = getLater({0, 0});
  read_.waitStarted(2);
  copy_.drop();
  std::future<int> after = getLater({0, 0});
  read_.letGo();
  EXPECT_EQ(before.get(), 20);
  EXPECT_EQ(after.get(), 30);
  EXPECT_EQ(get({0, 0}), 30);
}

TEST_F(KeptCopyTest, AFailedReadIsSharedButNotKept) {
  read_.failing(true);
  read_.hold();
  std::future<int> first = getLater({0, 0});
  read_.waitStarted(1);
  std::future<int> waiting = getLater({0, 0});
  read_.letGo();
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(waiting.get(), 0);
  read_.failing(false);
  const int reads = read_.reads();
  EXPECT_EQ(get({0, 0}), (reads + 1) * 10);

  // A read that throws lets the next request read.
  EXPECT_THROW(copy_.get(db_, {1, 0},
                         [](Database&) -> std::optional<int> { throw std::runtime_error("gone"); }),
               std::runtime_error);
  EXPECT_EQ(get({1, 0}), (reads + 2) * 10);
}

TEST(KeptCopies, EachKeyIsKeptOnItsOwnAndDroppedTogether) {
  KeptCopies<int, int> copies(45s);
  mysql::PoolOptions options;
  options.connect.host = "127.0.0.1";
  options.connect.port = static_cast<unsigned>(nb::testing::freeLoopbackPort());
  auto db = std::make_shared<MySQLDatabase>(mysql::Pool::open(options), "nb_");
  int reads = 0;
  auto read = [&](Database&) { return std::optional<int>(++reads); };
  EXPECT_EQ(copies.get(1, db, {}, read), 1);
  EXPECT_EQ(copies.get(2, db, {}, read), 2);
  EXPECT_EQ(copies.get(1, db, {}, read), 1);
  copies.dropAll();
  EXPECT_EQ(copies.get(2, db, {}, read), 3);
  EXPECT_EQ(copies.get(1, db, {}, read), 4);
}

}  // namespace
}  // namespace nb
