/*
 * Exercises a limiter that allows a number of hits per key within a sliding time window. Time
 * comes from a test clock that moves only when a test sets it, so window edges are hit to the
 * second without sleeping. Later tests look at the number of stored keys, at calls from several
 * threads, and at the table of named rules.
 */
#include "core/web/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/web/clock.h"

namespace nb {
namespace {

using std::chrono::seconds;

class RateLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock function captures the fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    setClockForTesting([this] { return clock_.load(); });
  }
  void TearDown() override { setClockForTesting(nullptr); }
  void advance(int64_t s) { clock_ += s; }

  // Atomic because the limiter reads it from several threads in the concurrency test.
  std::atomic<int64_t> clock_{1'700'000'000};
  RateLimiter limiter_;
};

TEST_F(RateLimiterTest, SlidingWindowCountsHitAtCutoff) {
  const int64_t first = clock_;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter_.Allow("k", 3, seconds(60)));
  EXPECT_FALSE(limiter_.Allow("k", 3, seconds(60)));
  clock_ = first + 60;  // the first hit sits exactly at the cut-off and still counts
  EXPECT_FALSE(limiter_.Allow("k", 3, seconds(60)));
  // The cut-off is now first + 1, so all three hits made at first drop out together and the full
  // limit is free again.
  clock_ = first + 61;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter_.Allow("k", 3, seconds(60)));
  EXPECT_FALSE(limiter_.Allow("k", 3, seconds(60)));
}

TEST_F(RateLimiterTest, HitsLeaveTheWindowOneByOne) {
  EXPECT_TRUE(limiter_.Allow("k", 2, seconds(10)));
  advance(5);
  EXPECT_TRUE(limiter_.Allow("k", 2, seconds(10)));
  advance(6);  // the first hit has left, the second is still inside
  EXPECT_TRUE(limiter_.Allow("k", 2, seconds(10)));
  EXPECT_FALSE(limiter_.Allow("k", 2, seconds(10)));
}

// The one hit is at second 0. At second 10 it sits on the cut-off and still blocks; at second 11
// it is gone. If refused calls were recorded, the ten tries would keep the key blocked.
TEST_F(RateLimiterTest, RefusedCallsDoNotExtendTheBlock) {
  EXPECT_TRUE(limiter_.Allow("k", 1, seconds(10)));
  for (int i = 0; i < 10; ++i) {
    advance(1);
    EXPECT_FALSE(limiter_.Allow("k", 1, seconds(10)));
  }
  advance(1);
  EXPECT_TRUE(limiter_.Allow("k", 1, seconds(10)));
}

TEST_F(RateLimiterTest, KeysAreIndependent) {
  EXPECT_TRUE(limiter_.Allow("login:1.2.3.4", 1, seconds(60)));
  EXPECT_FALSE(limiter_.Allow("login:1.2.3.4", 1, seconds(60)));
  EXPECT_TRUE(limiter_.Allow("login:5.6.7.8", 1, seconds(60)));
}

TEST_F(RateLimiterTest, NonPositiveLimitRefusesAndKeepsNoKey) {
  EXPECT_FALSE(limiter_.Allow("zero", 0, seconds(60)));
  EXPECT_FALSE(limiter_.Allow("neg", -1, seconds(60)));
  EXPECT_EQ(limiter_.keyCount(), 0u);
}

TEST_F(RateLimiterTest, FractionsOfASecondAreDropped) {
  // 1999 ms is treated as a window of 1 second. Rounded up to 2, the call two seconds later would
  // still be refused.
  EXPECT_TRUE(limiter_.Allow("k", 1, std::chrono::milliseconds(1999)));
  advance(1);
  EXPECT_FALSE(limiter_.Allow("k", 1, std::chrono::milliseconds(1999)));  // hit at cut-off
  advance(1);
  EXPECT_TRUE(limiter_.Allow("k", 1, std::chrono::milliseconds(1999)));
}

TEST_F(RateLimiterTest, StaleKeysAreSweptAndEmptiedKeysRemoved) {
  EXPECT_TRUE(limiter_.Allow("short", 5, seconds(10)));
  EXPECT_TRUE(limiter_.Allow("long", 5, std::chrono::hours(1)));
  EXPECT_EQ(limiter_.keyCount(), 2u);
  // "short" is not called again, so only a sweep started by the call for another key can remove
  // it.
  advance(120);
  EXPECT_TRUE(limiter_.Allow("other", 5, seconds(10)));
  EXPECT_EQ(limiter_.keyCount(), 2u);  // "short" swept, "long" still inside its window
  // 4000 seconds exceed the hour of "long", and the count of zero below means that "other" was
  // swept too.
  advance(4000);
  // A refused call whose remaining list is empty removes its key at once.
  EXPECT_FALSE(limiter_.Allow("long", 0, std::chrono::hours(1)));
  EXPECT_EQ(limiter_.keyCount(), 0u);
}

TEST_F(RateLimiterTest, ConcurrentCallsNeverExceedTheLimit) {
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  // 8 threads with 50 calls each make 400 attempts. The clock stands still, so no hit can expire
  // and exactly 37 must pass: more would mean a race between check and record, fewer a lost slot.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (limiter_.Allow("shared", 37, seconds(60))) ++allowed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(allowed.load(), 37);
}

TEST(RateRuleTest, KeysAndLimitsOfTheTable) {
  EXPECT_EQ(rate::kLogin.key("203.0.113.7"), "login:203.0.113.7");
  EXPECT_EQ(rate::kLogin.limit, 10);
  EXPECT_EQ(rate::kLogin.window, std::chrono::minutes(15));
  EXPECT_EQ(rate::kPost.key(int64_t{42}), "post:42");
  // The rule's prefix ends in a colon and the address starts with two, which gives three in a row.
  EXPECT_EQ(rate::kAttachIP.key("::1"), "attach:ip:::1");
  EXPECT_EQ(rate::kAdminBootstrap.window, std::chrono::minutes(30));
}

}  // namespace
}  // namespace nb
