// A healthy database that holds a lock is not a database that is away. While another session
// holds one post's row, or a backup-style read lock holds every table, guests reading other
// pages are served as always; members whose writes wait on the lock are told the site is busy
// in their language (never a server error), or succeed once it is free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mysql/connection.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Clock = std::chrono::steady_clock;

// With a read time-out of 3 s, the server gives up a lock wait after 1 s and a statement after
// 2 s; the locks are held a few seconds beyond that, long enough for a member's write to wait
// out both of its tries.
constexpr int kIOTimeoutSec = 3;
constexpr auto kHeld = std::chrono::seconds(5);
constexpr int kGuests = 4;
constexpr int kMembers = 4;

struct Tally {
  std::mutex mu;
  int guest_reads = 0;
  int guest_served = 0;
  int comments_stored = 0;
  int comments_busy = 0;
  std::vector<std::string> odd;  // answers that are neither
};

class HeldLock : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    config_.Database.IOTimeoutSec = kIOTimeoutSec;
    writeConfig();
    exec("INSERT INTO nb_users (id, username, display_name, profile_slug, status, created_at) "
         "VALUES (50, 'keeper', 'Keeper', 'keeper', 1, 1)");
    exec("INSERT INTO nb_boards (id, slug, name, status) VALUES (50, 'quay', 'Quay', 1)");
    exec("INSERT INTO nb_posts (id, user_id, board_id, title, slug, body, status, created_at) "
         "VALUES (500, 50, 50, 'Harbour lights', 'harbour-lights', 'Lamps along the pier.', 1, "
         "UNIX_TIMESTAMP()), (501, 50, 50, 'Quiet water', 'quiet-water', 'No swell today.', 1, "
         "UNIX_TIMESTAMP())");
    ASSERT_NO_FATAL_FAILURE(start());
    members_ = signedInMembers("sailor", kMembers);
  }

  // Guests read pages other than the held post's, and members comment on `post_id`, from before
  // `hold` takes its lock until a moment after it let go.
  void whileHeld(const std::string& post_id, const std::function<void()>& hold) {
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int g = 0; g < kGuests; ++g) {
      workers.emplace_back([this, &done] { readAsGuest(done); });
    }
    for (int m = 0; m < kMembers; ++m) {
      workers.emplace_back([this, &done, &post_id, m] { commentAsMember(done, post_id, m); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    hold();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    done = true;
    for (auto& worker : workers) worker.join();
    std::cout << "[held lock] guests " << tally_.guest_served << " of " << tally_.guest_reads
              << " served; comments " << tally_.comments_stored << " stored, "
              << tally_.comments_busy << " told busy, " << tally_.odd.size() << " other\n";
  }

  void readAsGuest(const std::atomic<bool>& done) {
    const std::vector<std::string> paths = {"/", "/latest", "/board/quay",
                                            "/topic/501/quiet-water"};
    Browser guest(port_);
    for (size_t i = 0; !done; ++i) {
      const std::string& path = paths[i % paths.size()];
      HttpResult page = guest.get(path);
      std::lock_guard lock(tally_.mu);
      ++tally_.guest_reads;
      if (page.status == 200) {
        ++tally_.guest_served;
      } else {
        tally_.odd.push_back(path + " " + std::to_string(page.status) + " " + page.error);
      }
    }
  }

  void commentAsMember(const std::atomic<bool>& done, const std::string& post_id, int member) {
    Browser& writer = *members_[member];
    for (int n = 0; !done; ++n) {
      HttpResult res = writer.postForm(
          "/api/v1/comment", {{"post_id", post_id},
                              {"parent_id", "0"},
                              {"body", "Sailor " + std::to_string(member) + ", note " +
                                           std::to_string(n) + "."},
                              {"_csrf", writer.csrf()}});
      Value answer = parsed(res);
      const bool busy = res.status == 200 && answer.value("error_code", 0) == 503 &&
                        !answer.value("message", "").empty() &&
                        res.header("Retry-After") == "5";
      std::lock_guard lock(tally_.mu);
      if (answer.value("success", false)) {
        ++tally_.comments_stored;
      } else if (busy) {
        ++tally_.comments_busy;
      } else {
        tally_.odd.push_back("comment " + std::to_string(res.status) + " " + res.body);
      }
      // Within the comment rate limit however fast the free moments go.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }

  // Every guest read served, every comment stored or told busy, and the lock made some wait.
  void expectOnlyWritersWaited() {
    EXPECT_GT(tally_.guest_reads, 0);
    EXPECT_GT(tally_.comments_busy, 0) << "no member's comment waited on the lock";
    for (const std::string& answer : tally_.odd) ADD_FAILURE() << answer;
  }

  std::vector<std::unique_ptr<Browser>> members_;
  Tally tally_;
};

TEST_F(HeldLock, ARowHeldByAnotherSessionTellsOnlyItsWritersBusy) {
  std::unique_ptr<mysql::Connection> holder = db_.OwnSession();
  ASSERT_TRUE(holder);
  whileHeld("500", [&] {
    ASSERT_FALSE(holder->exec("START TRANSACTION"));
    ASSERT_FALSE(holder->exec(prefixed("SELECT id FROM nb_posts WHERE id = 500 FOR UPDATE")));
    std::this_thread::sleep_for(kHeld);
    ASSERT_FALSE(holder->exec("ROLLBACK"));
  });
  EXPECT_EQ(tally_.guest_served, tally_.guest_reads);
  expectOnlyWritersWaited();
  EXPECT_GT(count("SELECT COUNT(*) FROM nb_comments WHERE post_id = 500"), 0)
      << "comments are stored once the row is free";
}

// A backup's read lock over every table of the site (the site's own database only: other tests
// share the server).
TEST_F(HeldLock, ABackupsReadLockTellsOnlyWritersBusy) {
  std::unique_ptr<mysql::Connection> holder = db_.OwnSession();
  ASSERT_TRUE(holder);
  std::string tables;
  for (const Value& table : rows("SELECT table_name AS name FROM information_schema.tables "
                                 "WHERE table_schema = DATABASE()")) {
    tables += (tables.empty() ? "`" : ", `") + table.value("name", "") + "`";
  }
  whileHeld("501", [&] {
    ASSERT_FALSE(holder->exec("FLUSH TABLES " + tables + " WITH READ LOCK"));
    std::this_thread::sleep_for(kHeld);
    ASSERT_FALSE(holder->exec("UNLOCK TABLES"));
  });
  EXPECT_GE(tally_.guest_served * 100, tally_.guest_reads * 99);
  expectOnlyWritersWaited();
  EXPECT_GT(count("SELECT COUNT(*) FROM nb_comments WHERE post_id = 501"), 0);
}

// A table locked against its readers, as an ALTER waiting for its metadata lock holds every
// statement behind it: a guest reading the thread waits out the server's lock wait and is told
// in words that the site is busy, then reads the thread once the lock is let go.
TEST_F(HeldLock, ATableLockedAgainstItsReadersTellsThemBusyInWords) {
  std::unique_ptr<mysql::Connection> holder = db_.OwnSession();
  ASSERT_TRUE(holder);
  ASSERT_FALSE(holder->exec(prefixed("LOCK TABLES nb_posts WRITE")));
  Browser guest(port_);
  const HttpResult page = guest.get("/topic/501/quiet-water");
  ASSERT_FALSE(holder->exec("UNLOCK TABLES"));
  EXPECT_EQ(page.status, 503) << page.body.substr(0, 300);
  EXPECT_EQ(page.header("Retry-After"), "5");
  EXPECT_NE(page.body.find(">The server is busy</h1>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("please try again in a moment"), std::string::npos);
  EXPECT_EQ(page.body.find("Something went wrong</h1>"), std::string::npos);
  EXPECT_EQ(guest.get("/topic/501/quiet-water").status, 200);
}

}  // namespace
}  // namespace nb::journey
