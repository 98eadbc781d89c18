// The trash through the real executable: an administrator makes a board, a member posts in it,
// the administrator hides the post from the console, the member finds the notice, the
// administrator empties the trash, and the post and the image only it used are gone while the
// image another post shares is still served.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Drives the running server over HTTP, with one Browser for each person, and checks the outcome
// both in the responses and in the database rows that count and row read directly. Each test
// builds its scene in a fixed order: the console token comes first, then a category and a board,
// because the post form needs the board's id, and then the member's sign-in. Images are uploaded
// before the post is written, since its body links the addresses the uploads return. From there a
// post goes into the trash and is purged, restored or kept there, and its attachments are checked
// along with it.
class ConsoleTrashJourney : public RunningSite {
 protected:
  // A fatal failure inside a called function returns only from that function, so each step is
  // wrapped: a failed one ends the set-up here and the server is not started on a half-made site.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    ASSERT_NO_FATAL_FAILURE(addMember("mira", "Mira"));
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Eight signature bytes and 2992 copies of fill make 3000 bytes that begin like a PNG but hold
  // no real picture. A different fill gives different content, so 's' and 'o' are two distinct
  // files.
  static std::string image(char fill) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png.resize(3000, fill);
    return png;
  }

  // The public address of an uploaded image.
  static std::string uploaded(Browser& who, const std::string& name, const std::string& bytes) {
    // A fatal ASSERT cannot be used in a function that returns a value, so a refused upload is
    // only recorded here and the callers check that the address is not empty.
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
    // The int64_t default sets the type value() returns, so the id is read as 64 bits. An answer
    // without an id gives 0, which is why the first test asserts that its ids are above 0.
    return created["data"].value("id", int64_t{0});
  }

  // A category and a board made in the console; the board's id.
  std::string consoleBoard(Browser& op, const std::string& token) {
    EXPECT_TRUE(parsed(op.postForm("/api/v1/admin/category", {{"name", "Harbour"}, {"_csrf", token}}))
                    .value("success", false));
    // count returns the single number a query selects, so it serves to fetch an id as well. No
    // slug was sent: the lookup relies on the server turning "Harbour" into 'harbour'.
    const std::string category_id =
        std::to_string(count("SELECT id FROM nb_categories WHERE slug = 'harbour'"));
    EXPECT_TRUE(parsed(op.postForm("/api/v1/admin/board", {{"name", "Moorings"},
                                                           {"category_id", category_id},
                                                           {"_csrf", token}}))
                    .value("success", false));
    return std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'moorings'"));
  }

  // A member signed in through the sign-in form.
  static void signIn(Browser& who, const std::string& name) {
    // The captcha fields and the credentials have to travel in the same form, so the login is
    // appended to what solvedCaptcha returns.
    Fields login = who.solvedCaptcha();
    login.insert(login.end(), {{"username", name}, {"password", "member-pass-1"}});
    ASSERT_TRUE(who.api("/api/v1/login", login, false).value("success", false));
    who.session();
  }

  // Waits for the attachment purge job that runs in the background to finish.
  std::string finishedJob(int64_t job) {
    std::string status;
    // Up to 200 polls 50 ms apart allow the job about ten seconds. A failed job ends the wait
    // early, and on a timeout the last status seen is returned, so the caller's comparison with
    // "done" shows where the job stood.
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
  // The two images differ in who uses them: the first post links both, the second only the shared
  // one. That difference decides below which file may go.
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

  // The search word occurs in "A post to remove" but not in "A post that stays". The page also
  // supplies the token for both the hide and the purge.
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
  // The stored title is the system's own; the English page shows the pack's words for it.
  EXPECT_NE(notices.body.find("Your content was handled for breaking the community rules"),
            std::string::npos);

  HttpResult trash = op.get("/admin/trash");
  ASSERT_EQ(trash.status, 200);
  EXPECT_NE(trash.body.find("data-post-id=\"" + id + "\""), std::string::npos);
  Value purged =
      parsed(op.postForm("/api/v1/admin/trash", {{"ids", id}, {"op", "purge"}, {"_csrf", token}}));
  ASSERT_TRUE(purged.value("success", false)) << purged.dump();
  EXPECT_EQ(purged["data"].value("count", 0), 1);
  // The files are removed by a background job, not by the purge request itself. Without waiting
  // for it, the 404 expected for the image below could be checked too early.
  const int64_t job = purged["data"].value("attach_job_id", int64_t{0});
  ASSERT_GT(job, 0);
  EXPECT_EQ(finishedJob(job), "done");

  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE id = " + id), 0);
  Browser guest(port_);
  EXPECT_EQ(guest.get("/topic/" + id).status, 404);
  EXPECT_EQ(guest.get(own).status, 404);
  // The remaining post still links this image, so purging the other post must not take it.
  EXPECT_EQ(guest.get(shared).status, 200);
  HttpResult kept = guest.get("/topic/" + std::to_string(keeper));
  // The short topic address may redirect to the canonical one, so one redirect is followed before
  // the status is judged.
  if (kept.status == 301) kept = guest.get(kept.header("Location"));
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(op.get("/admin/trash").body.find("data-post-id=\"" + id + "\""), std::string::npos);
}

// Whichever way a post leaves the trash, the files its trashing took along come back with it,
// in the same step: the image answers again and its row is live.
TEST_F(ConsoleTrashJourney, EveryRestoreBringsBackTheFilesTheTrashTookAway) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  const std::string board_id = consoleBoard(op, token);
  Browser mira(port_);
  ASSERT_NO_FATAL_FAILURE(signIn(mira, "mira"));
  const std::string picture = uploaded(mira, "pier.png", image('p'));
  ASSERT_FALSE(picture.empty());
  const std::string id =
      std::to_string(newPost(mira, board_id, "The old pier", "Look: ![pier](" + picture + ")"));
  // status / deleted / trash post of the image's row
  const std::string attachment =
      "SELECT CONCAT(status, '/', deleted_at > 0, '/', trash_post_id) AS s FROM nb_attachments "
      "WHERE filename = 'pier.png'";
  // The fields are taken by value, so the token is added to this call's own copy.
  auto console = [&](const std::string& path, Fields fields) {
    fields.emplace_back("_csrf", token);
    return parsed(op.postForm(path, fields));
  };
  auto hide = [&] { return console("/api/v1/admin/post", {{"post_id", id}, {"op", "hide"}}); };
  auto author_delete = [&] { return mira.api("/api/v1/post/batch", {{"op", "delete"}, {"ids", id}}); };
  struct Path {
    const char* name;
    std::function<Value()> trash;
    std::function<Value()> restore;
  };
  // The first three paths hide the post from the console and differ only in the endpoint that
  // restores it; in the last the author both deletes and restores. Every path must leave the post
  // live, because the next one trashes the same post and image again.
  const std::vector<Path> paths = {
      {"console post", hide,
       [&] { return console("/api/v1/admin/post", {{"post_id", id}, {"op", "restore"}}); }},
      {"console trash", hide,
       [&] { return console("/api/v1/admin/trash", {{"ids", id}, {"op", "restore"}}); }},
      {"console batch", hide,
       [&] { return console("/api/v1/admin/post/batch", {{"ids", id}, {"op", "restore"}}); }},
      {"author", author_delete,
       [&] { return mira.api("/api/v1/post/batch", {{"op", "restore"}, {"ids", id}}); }},
  };
  Browser guest(port_);
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    // Fatal on purpose: if the post never reached the trash, the checks of its restore would mean
    // nothing.
    ASSERT_TRUE(path.trash().value("success", false));
    EXPECT_EQ(row(attachment).value("s", ""), "0/1/" + id);
    EXPECT_NE(guest.get(picture).status, 200);
    Value restored = path.restore();
    EXPECT_TRUE(restored.value("success", false)) << restored.dump();
    EXPECT_EQ(row(attachment).value("s", ""), "1/0/0");
    EXPECT_EQ(guest.get(picture).status, 200);
    // Exactly one reference must remain after every round: 0 would mean the restore lost the link
    // between post and image, 2 that it added the link twice.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs WHERE target_type = 'post' AND "
                    "target_id = " + id),
              1);
  }
}

// A removal by the moderators stands even when the author had deleted the post first: the
// author is not offered "Restore" and a restore changes nothing and says so.
TEST_F(ConsoleTrashJourney, AnAuthorCannotUndoARemovalByDeletingFirst) {
  // The report comes from a second member, so that the author and the reporter are different
  // people.
  ASSERT_NO_FATAL_FAILURE(addMember("rolf"));
  Browser op(port_);
  const std::string token = openConsole(op);
  const std::string board_id = consoleBoard(op, token);
  Browser mira(port_);
  ASSERT_NO_FATAL_FAILURE(signIn(mira, "mira"));
  Browser rolf(port_);
  ASSERT_NO_FATAL_FAILURE(signIn(rolf, "rolf"));
  const std::string id = std::to_string(
      newPost(mira, board_id, "Cheap pills here", "Buy them now, buy them all, buy them today."));

  ASSERT_TRUE(rolf.api("/api/v1/report", {{"target_type", "post"}, {"target_id", id},
                                          {"reason", "spam"}})
                  .value("success", false));
  // The order matters: the report is filed while the post is still up, the author then deletes it,
  // and only afterwards does the administrator act on the report, so the removal meets a post that
  // is already in the trash.
  ASSERT_TRUE(mira.api("/api/v1/post/batch", {{"op", "delete"}, {"ids", id}}).value("success", false));
  // Only one report has been filed in this test, so the highest id is that report's.
  const std::string report_id = std::to_string(count("SELECT MAX(id) FROM nb_reports"));
  Value removed = parsed(op.postForm(
      "/api/v1/admin/report", {{"id", report_id}, {"action", "remove"}, {"_csrf", token}}));
  ASSERT_TRUE(removed.value("success", false)) << removed.dump();
  // The mark must name the report even though the author's deletion came first.
  EXPECT_EQ(row("SELECT trashed_by FROM nb_posts WHERE id = " + id).value("trashed_by", ""),
            "report");

  HttpResult mine = mira.get("/user/posts?status=hidden");
  // The ampersand is searched for in its escaped form because the link stands in HTML.
  EXPECT_EQ(mine.body.find("op=restore&amp;ids=" + id), std::string::npos);
  Value restore = mira.api("/api/v1/post/batch", {{"op", "restore"}, {"ids", id}});
  // The default is true here, so an answer without a success field fails the check instead of
  // passing as a refusal.
  EXPECT_FALSE(restore.value("success", true)) << restore.dump();
  EXPECT_EQ(restore.value("error_code", 0), 404);
  // Read from the table itself, so a restore that reported a refusal yet still changed the post
  // would be noticed.
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + id), 0);
  Browser guest(port_);
  EXPECT_EQ(guest.get("/topic/" + id).status, 404);
}

}  // namespace
}  // namespace nb::journey
