#include "site/thread/view_count.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/db/transaction.h"
#include "platform/mysql/connection.h"
#include "tests/src/site/thread/thread_fixture.h"

namespace nb::thread_test {
namespace {

class ViewCountTest : public ThreadTest {
 protected:
  void SetUp() override {
    ThreadTest::SetUp();
    author_ = addUser("author");
    post_ = addPost(author_, addBoard("general"));
  }

  struct Visit {
    int64_t shown;
    std::string set_cookie;
  };
  Visit visit(const std::string& cookie = "", const std::string& remote = "198.51.100.7:5000") {
    http::Request req = request("/topic/x", cookie, remote);
    http::Response res;
    const int64_t shown = recordPostView(*app_, res, req, post_, author_);
    return {shown, res.headers.get("Set-Cookie")};
  }
  std::string cookieName() const { return "nb_pv_" + std::to_string(post_); }
  // The count once the writer has written what waits.
  int64_t stored() {
    EXPECT_TRUE(flushPostViews());
    return count("SELECT view_count FROM nb_posts WHERE id=" + std::to_string(post_));
  }

  int64_t author_ = 0;
  int64_t post_ = 0;
};

TEST_F(ViewCountTest, CountsOncePerViewerPerHalfHour) {
  auto session_lock_waits = [] {
    return DB()->GetRowPrepared(
        "SELECT @@SESSION.innodb_lock_wait_timeout AS row_wait, @@SESSION.lock_wait_timeout AS "
        "lock_wait").value();
  };
  const auto pooled_lock_waits = session_lock_waits();
  Visit first = visit();
  EXPECT_EQ(first.shown, 1);
  EXPECT_EQ(first.set_cookie,
            cookieName() + "=1700000000; Path=/; Max-Age=1800; HttpOnly; SameSite=Lax");
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(session_lock_waits(), pooled_lock_waits) << "the writer's short waits stay its own";
  EXPECT_EQ(count("SELECT last_view_at FROM nb_post_view_dedup WHERE viewer_key='i:198.51.100.7'"),
            clock_);

  // With the cookie: nothing counted, no new cookie.
  Visit with_cookie = visit(cookieName() + "=" + std::to_string(clock_ - 10));
  EXPECT_EQ(with_cookie.shown, 1);
  EXPECT_EQ(with_cookie.set_cookie, "");

  // Without the cookie but within the window: not counted, a fresh cookie, the row unchanged.
  clock_ += 600;
  Visit no_cookie = visit();
  EXPECT_EQ(no_cookie.shown, 1);
  EXPECT_NE(no_cookie.set_cookie.find("=1700000600;"), std::string::npos);
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(count("SELECT last_view_at FROM nb_post_view_dedup"), 1'700'000'000);

  // A future, odd or stale cookie does not stop the de-duplication either.
  EXPECT_EQ(visit(cookieName() + "=abc").shown, 1);
  clock_ = 1'700'000'000 + 1800;
  EXPECT_EQ(visit(cookieName() + "=" + std::to_string(clock_ - 1800)).shown, 2);
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(visit(cookieName() + "=" + std::to_string(clock_ + 5000)).shown, 2);
  EXPECT_EQ(stored(), 2);
}

TEST_F(ViewCountTest, SimultaneousViewsOfOneViewerCountOnce) {
  const std::string reader = signIn(addUser("reader"), "reader");
  auto burst = [&] {
    constexpr int kViews = 20;
    std::latch start(kViews);
    std::vector<std::thread> views;
    for (int i = 0; i < kViews; ++i) {
      views.emplace_back([&] {
        start.arrive_and_wait();
        visit(reader);
      });
    }
    for (std::thread& view : views) view.join();
  };
  burst();
  EXPECT_EQ(stored(), 1);
  clock_ += 1799;
  burst();
  EXPECT_EQ(stored(), 1);
  clock_ += 1;  // the window since the counted view has run out
  burst();
  EXPECT_EQ(stored(), 2);
}

// The viewer's claim and the post's count are one change: when the count fails, the claim
// is undone too, so the viewer's next view still counts.
using ViewCountWriteFaults = ViewCountTest;

TEST_F(ViewCountWriteFaults, AFailedCountLeavesNoClaimBehindAndIsWrittenNextTime) {
  EXPECT_EQ(visit().shown, 1);
  {
    StatementFaultScope fault("view_count=view_count+");
    EXPECT_FALSE(flushPostViews());
    EXPECT_EQ(fault.matched(), 1);
  }
  EXPECT_EQ(count("SELECT view_count FROM nb_posts WHERE id=" + std::to_string(post_)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_view_dedup"), 0);
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_view_dedup"), 1);
}

// The reader never waits on a lock: while another session keeps the writer from the
// de-duplication table (as a dump's table locks would), views are taken at once and wait in
// memory; once the lock goes, they are written, each viewer once.
TEST_F(ViewCountTest, ViewsTakenWhileTheTablesAreLockedAreWrittenOnceTheLockGoes) {
  std::unique_ptr<mysql::Connection> dump = db_.OwnSession();
  ASSERT_TRUE(dump);
  ASSERT_FALSE(dump->exec("LOCK TABLES nb_post_view_dedup READ, nb_posts READ"));
  EXPECT_EQ(visit().shown, 1);
  EXPECT_EQ(visit("", "198.51.100.8:5000").shown, 1);
  EXPECT_EQ(visit().shown, 0) << "the same viewer again";
  EXPECT_FALSE(flushPostViews());
  ASSERT_FALSE(dump->exec("UNLOCK TABLES"));
  EXPECT_EQ(stored(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_view_dedup"), 2);
}

// A view of a post that stopped being live before it was written counts nothing.
TEST_F(ViewCountTest, AViewOfAPostTakenDownMeanwhileIsNotWritten) {
  EXPECT_EQ(visit().shown, 1);
  exec("UPDATE nb_posts SET status=0 WHERE id=" + std::to_string(post_));
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_view_dedup"), 0);
}

TEST_F(ViewCountTest, MembersCountByIdAndAuthorsNever) {
  const std::string author_cookie = signIn(author_, "author");
  EXPECT_EQ(visit(author_cookie).shown, 0);
  const int64_t reader = addUser("reader");
  EXPECT_EQ(visit(signIn(reader, "reader")).shown, 1);
  EXPECT_EQ(stored(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_view_dedup WHERE viewer_key='u:" +
                  std::to_string(reader) + "'"),
            1);
  // The same address as a guest is another viewer.
  EXPECT_EQ(visit().shown, 2);
  EXPECT_EQ(stored(), 2);
}

TEST_F(ViewCountTest, UnidentifiedGuestsAndUnknownPostsAreNotCounted) {
  EXPECT_EQ(visit("", "").shown, 0);
  EXPECT_EQ(stored(), 0);
  http::Request req = request("/topic/x");
  http::Response res;
  EXPECT_EQ(recordPostView(*app_, res, req, 0, author_), 0);
  EXPECT_EQ(recordPostView(*app_, res, req, 99999, author_), 0);
  EXPECT_TRUE(flushPostViews());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_view_dedup"), 0);
}

TEST_F(ViewCountTest, ViewerKeyNamesMemberOrAddress) {
  http::Request req = request("/topic/x");
  req.remote_addr = "[2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff]:80";
  const std::string key = postViewerKey(*app_, req, 0);
  EXPECT_EQ(key, "i:2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff");
  EXPECT_EQ(postViewerKey(*app_, req, 42), "u:42");
}

TEST_F(ViewCountTest, OneAddressAddsAtMost120AttemptsAnHour) {
  // Each attempt goes to a fresh post so the de-duplication never stops it.
  const int64_t board = addBoard("many");
  http::Request req = request("/topic/x");
  for (int i = 0; i < 120; ++i) {
    const int64_t id = addPost(author_, board, "p");
    http::Response res;
    ASSERT_EQ(recordPostView(*app_, res, req, id, author_), 1) << i;
  }
  http::Response res;
  EXPECT_EQ(recordPostView(*app_, res, req, post_, author_), 0);
  EXPECT_EQ(stored(), 0);
}

}  // namespace
}  // namespace nb::thread_test
