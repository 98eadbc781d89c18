// Counting a thread's view is a side effect of its page: while another session holds the post's
// row (a slow writer), new viewers still get the whole page at once, and the site does not take
// the held count for a database outage. Once the row is free, the view is counted.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/mysql/connection.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Clock = std::chrono::steady_clock;

class LockedPostView : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("INSERT INTO nb_users (id, username, display_name, profile_slug, status, created_at) "
         "VALUES (50, 'writer', 'Writer', 'writer', 1, 1)");
    exec("INSERT INTO nb_boards (id, slug, name, status) VALUES (50, 'quay', 'Quay', 1)");
    exec("INSERT INTO nb_posts (id, user_id, board_id, title, slug, body, status, created_at) "
         "VALUES (500, 50, 50, 'Harbour lights', 'harbour-lights', 'Lamps along the pier.', 1, "
         "UNIX_TIMESTAMP())");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // A session of its own on the site's database, as another writer would have.
  std::unique_ptr<mysql::Connection> writerSession() {
    auto conn = db_.OwnSession();
    EXPECT_TRUE(conn);
    return conn;
  }

  // A viewer without the view cookie, so each view tries to count.
  HttpResult view() {
    HttpClient client(port_);
    return client.get("/topic/500/harbour-lights");
  }

  int64_t viewCount() { return count("SELECT view_count FROM nb_posts WHERE id = 500"); }
};

TEST_F(LockedPostView, ALockedPostRowStillServesItsThreadPage) {
  std::unique_ptr<mysql::Connection> writer = writerSession();
  ASSERT_TRUE(writer);
  ASSERT_FALSE(writer->exec("START TRANSACTION"));
  ASSERT_FALSE(writer->exec(prefixed("SELECT id FROM nb_posts WHERE id = 500 FOR UPDATE")));

  for (int viewer = 1; viewer <= 3; ++viewer) {
    const Clock::time_point start = Clock::now();
    HttpResult page = view();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(page.status, 200) << page.error << page.body.substr(0, 300);
    EXPECT_NE(page.body.find("Lamps along the pier."), std::string::npos);
    EXPECT_LT(seconds, 5.0) << "viewer " << viewer << " waited for the writer";
  }
  // The held counts did not mark the site as down.
  HttpClient other(port_);
  EXPECT_EQ(other.get("/latest").status, 200);

  ASSERT_FALSE(writer->exec("ROLLBACK"));
  // The view waited in memory while the row was held; the writer stores it soon after, once:
  // the three viewers came from one address.
  int64_t counted = 0;
  for (int tries = 0; tries < 100 && (counted = viewCount()) == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(view().status, 200);
}

}  // namespace
}  // namespace nb::journey
