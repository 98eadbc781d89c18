// The trash through the real executable: an administrator makes a board, a member posts in it,
// the administrator hides the post from the console, the member finds the notice, the
// administrator empties the trash, and the post and the image only it used are gone while the
// image another post shares is still served.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crypto/bcrypt.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class ConsoleTrashJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    Result<std::string> hash = crypto::bcryptHash("member-pass-1");
    ASSERT_TRUE(hash.ok());
    exec("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
         "created_at) VALUES ('mira', 'mira@example.com', '" + *hash + "', 'Mira', 'mira', 1, 1)");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  static std::string image(char fill) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png.resize(3000, fill);
    return png;
  }

  // The public address of an uploaded image.
  static std::string uploaded(Browser& who, const std::string& name, const std::string& bytes) {
    Value answer = parsed(who.upload("/api/v1/attach/upload", "file", name, bytes));
    EXPECT_TRUE(answer.value("success", false)) << answer.dump();
    return answer["data"].value("public_url", "");
  }

  static int64_t newPost(Browser& who, const std::string& board_id, const std::string& title,
                         const std::string& body) {
    Value created = who.api("/api/v1/post", {{"title", title},
                                             {"body", body},
                                             {"board_id", board_id},
                                             {"post_type", "text"}});
    EXPECT_TRUE(created.value("success", false)) << created.dump();
    return created["data"].value("id", int64_t{0});
  }

  // Waits for the attachment purge job that runs in the background to finish.
  std::string finishedJob(int64_t job) {
    std::string status;
    for (int i = 0; i < 200; ++i) {
      status = row("SELECT status FROM nb_purge_jobs WHERE id = " + std::to_string(job))
                   .value("status", "");
      if (status == "done" || status == "failed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
  }
};

TEST_F(ConsoleTrashJourney, AnAdministratorTrashesAPostAndEmptiesTheTrash) {
  Browser op(port_);
  // The board the member writes in is made in the console first.
  const std::string console_token = openConsole(op);
  ASSERT_FALSE(console_token.empty());
  Value category = parsed(
      op.postForm("/api/v1/admin/category", {{"name", "Harbour"}, {"_csrf", console_token}}));
  ASSERT_TRUE(category.value("success", false)) << category.dump();
  const std::string category_id =
      std::to_string(count("SELECT id FROM nb_categories WHERE slug = 'harbour'"));
  Value board = parsed(op.postForm("/api/v1/admin/board", {{"name", "Moorings"},
                                                          {"category_id", category_id},
                                                          {"_csrf", console_token}}));
  ASSERT_TRUE(board.value("success", false)) << board.dump();
  const std::string board_id =
      std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'moorings'"));

  Browser mira(port_);
  Fields login = mira.solvedCaptcha();
  login.insert(login.end(), {{"username", "mira"}, {"password", "member-pass-1"}});
  ASSERT_TRUE(mira.api("/api/v1/login", login, false).value("success", false));
  mira.session();
  const std::string shared = uploaded(mira, "shared.png", image('s'));
  const std::string own = uploaded(mira, "own.png", image('o'));
  ASSERT_FALSE(shared.empty());
  ASSERT_FALSE(own.empty());
  const int64_t doomed =
      newPost(mira, board_id, "A post to remove", "![s](" + shared + ") and ![o](" + own + ")");
  const int64_t keeper =
      newPost(mira, board_id, "A post that stays", "Also here: ![s](" + shared + ")");
  ASSERT_GT(doomed, 0);
  ASSERT_GT(keeper, 0);
  const std::string id = std::to_string(doomed);

  HttpResult posts = op.get("/admin/posts?q=remove");
  ASSERT_EQ(posts.status, 200);
  EXPECT_NE(posts.body.find("data-post-id=\"" + id + "\""), std::string::npos);
  const std::string token = pageToken(posts.body);
  ASSERT_FALSE(token.empty());
  Value hidden =
      parsed(op.postForm("/api/v1/admin/post", {{"post_id", id}, {"op", "hide"}, {"_csrf", token}}));
  ASSERT_TRUE(hidden.value("success", false)) << hidden.dump();

  HttpResult notices = mira.get("/user/notices");
  EXPECT_EQ(notices.status, 200);
  EXPECT_NE(notices.body.find("内容因违反社区公约被处理"), std::string::npos);

  HttpResult trash = op.get("/admin/trash");
  ASSERT_EQ(trash.status, 200);
  EXPECT_NE(trash.body.find("data-post-id=\"" + id + "\""), std::string::npos);
  Value purged =
      parsed(op.postForm("/api/v1/admin/trash", {{"ids", id}, {"op", "purge"}, {"_csrf", token}}));
  ASSERT_TRUE(purged.value("success", false)) << purged.dump();
  EXPECT_EQ(purged["data"].value("count", 0), 1);
  const int64_t job = purged["data"].value("attach_job_id", int64_t{0});
  ASSERT_GT(job, 0);
  EXPECT_EQ(finishedJob(job), "done");

  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE id = " + id), 0);
  Browser guest(port_);
  EXPECT_EQ(guest.get("/topic/" + id).status, 404);
  EXPECT_EQ(guest.get(own).status, 404);
  EXPECT_EQ(guest.get(shared).status, 200);
  HttpResult kept = guest.get("/topic/" + std::to_string(keeper));
  if (kept.status == 301) kept = guest.get(kept.header("Location"));
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(op.get("/admin/trash").body.find("data-post-id=\"" + id + "\""), std::string::npos);
}

}  // namespace
}  // namespace nb::journey
