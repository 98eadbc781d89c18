// Attachments on the local disk through the running site: who may fetch them, and what an
// upload leaves behind when its row cannot be written.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "running_site.h"

namespace nb::journey {
namespace {

bool succeeded(const Value& answer) { return answer.value("success", false); }

class AttachmentAccessJourney : public RunningSite {
 protected:
  void SetUp() override {
    RunningSite::SetUp();
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    start();
  }

  // A PDF of its own bytes, uploaded by `who`; its id.
  int64_t uploadDocument(Browser& who, const std::string& name) {
    HttpResult res = who.upload("/api/v1/attach/upload", "file", name, "%PDF-1.4 " + name);
    Value answer = parsed(res);
    EXPECT_TRUE(succeeded(answer)) << res.body;
    return answer["data"].value("id", int64_t{0});
  }
  static std::string link(int64_t id) { return "[doc](/download/" + std::to_string(id) + ")"; }

  int64_t newPost(Browser& who, const std::string& body) {
    Value created = who.api("/api/v1/post", {{"title", "Documents for the team"},
                                             {"body", body},
                                             {"board_id", "1"},
                                             {"post_type", "text"}});
    EXPECT_TRUE(succeeded(created)) << created.dump();
    return created["data"].value("id", int64_t{0});
  }

  // The ids below `last` (plus two) that a visitor can download.
  std::set<int64_t> downloadable(Browser& who, int64_t last) {
    std::set<int64_t> seen;
    for (int64_t id = 1; id <= last + 2; ++id) {
      if (who.get("/download/" + std::to_string(id)).status == 200) seen.insert(id);
    }
    return seen;
  }
};

// Only what a live post or comment shows is open to others; the uploader keeps seeing all of
// his own, whether unused, in a scheduled post or in the trash board.
TEST_F(AttachmentAccessJourney, AGuestWalkingTheDownloadsSeesOnlyPublishedFiles) {
  Browser alice(port_), bob(port_), guest(port_);
  ASSERT_GT(registerMember(alice, "doc_alice"), 0);
  ASSERT_GT(registerMember(bob, "doc_bob"), 0);
  const int64_t unused = uploadDocument(alice, "unused.pdf");
  const int64_t published = uploadDocument(alice, "published.pdf");
  const int64_t scheduled = uploadDocument(alice, "scheduled.pdf");
  const int64_t in_comment = uploadDocument(alice, "comment.pdf");
  const int64_t hidden_comment = uploadDocument(alice, "hidden-comment.pdf");

  const int64_t live_post = newPost(alice, "Minutes: " + link(published));
  const int64_t later_post = newPost(alice, "Next week: " + link(scheduled));
  exec("UPDATE nb_posts SET status = 2, publish_at = UNIX_TIMESTAMP() + 86400 WHERE id = " +
       std::to_string(later_post));
  for (int64_t attachment : {in_comment, hidden_comment}) {
    Value comment = alice.api("/api/v1/comment", {{"post_id", std::to_string(live_post)},
                                                  {"parent_id", "0"},
                                                  {"body", "See " + link(attachment)}});
    ASSERT_TRUE(succeeded(comment)) << comment.dump();
    if (attachment == hidden_comment) {
      exec("UPDATE nb_comments SET status = 0 WHERE id = " +
           std::to_string(comment["data"].value("id", int64_t{0})));
    }
  }
  ASSERT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs"), 4);

  const int64_t last = hidden_comment;
  const std::set<int64_t> open = {published, in_comment};
  EXPECT_EQ(downloadable(guest, last), open);
  EXPECT_EQ(downloadable(bob, last), open);
  EXPECT_EQ(downloadable(alice, last),
            (std::set<int64_t>{unused, published, scheduled, in_comment, hidden_comment}));
  // The inline path of an unused upload is closed too.
  const std::string unused_path =
      row("SELECT public_url FROM nb_attachments WHERE id = " + std::to_string(unused))
          .value("public_url", "");
  EXPECT_EQ(guest.get(unused_path).status, 404);
}

// The attachment table is locked by another session for longer than the row write waits: the
// upload fails, and once the table is free (within the clean-up's own wait) neither a row nor
// its stored file is left.
TEST_F(AttachmentAccessJourney, AnUploadWhoseRowCannotBeWrittenLeavesNoFile) {
  Browser alice(port_);
  ASSERT_GT(registerMember(alice, "locked_alice"), 0);
  const std::string lock_sql = "LOCK TABLES " + std::string(kTablePrefix) +
                               "attachments WRITE; SELECT SLEEP(7); UNLOCK TABLES;";
  const std::string command =
      "mariadb --no-defaults -h" + std::string(std::getenv("NB_TEST_MYSQL_HOST")) + " -P" +
      std::getenv("NB_TEST_MYSQL_PORT") + " -u" + std::getenv("NB_TEST_MYSQL_USER") + " -p" +
      std::getenv("NB_TEST_MYSQL_PASSWORD") + " " + db_.name() + " -e \"" + lock_sql +
      "\" >/dev/null 2>&1";
  std::thread holder([command] { (void)std::system(command.c_str()); });
  // The upload comes once the other session holds the table (its client may be slow to start
  // on a loaded machine), with seconds of the lock still to run.
  const auto locked = [this] {
    return count("SELECT COUNT(*) FROM information_schema.processlist "
                 "WHERE info LIKE 'SELECT SLEEP(7)%'") > 0;
  };
  const auto locked_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!locked() && std::chrono::steady_clock::now() < locked_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(locked()) << "the other session never took the table";

  HttpResult res = alice.upload("/api/v1/attach/upload", "file", "locked.pdf", "%PDF-1.4 locked");
  holder.join();
  EXPECT_FALSE(succeeded(parsed(res))) << res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 0);
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir_ / "filestore", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  EXPECT_TRUE(files.empty()) << files.front();
}

// A full store (the test build's hook makes every write fail as a full disk does): each upload
// gets the usual answer, and the log names the store, the path and the system's error once.
TEST_F(AttachmentAccessJourney, AFullStoreIsLoggedOnceAMinute) {
  stop();
  ::setenv("NIMBORA_TEST_ATTACH_STORE_FULL", "1", 1);
  start();
  ::unsetenv("NIMBORA_TEST_ATTACH_STORE_FULL");
  Browser alice(port_);
  ASSERT_GT(registerMember(alice, "full_alice"), 0);
  for (const char* name : {"one.pdf", "two.pdf"}) {
    Value answer = parsed(alice.upload("/api/v1/attach/upload", "file", name,
                                       std::string("%PDF-1.4 ") + name));
    EXPECT_EQ(answer.value("error_code", 0), 400) << answer.dump();
    // The site's language is English: the answer is the pack's wording of the store's text.
    EXPECT_EQ(answer.value("message", ""), "The file could not be stored");
  }
  Value chinese = parsed(alice.upload("/api/v1/attach/upload?lang=zh-cn", "file", "three.pdf",
                                      "%PDF-1.4 three.pdf"));
  EXPECT_EQ(chinese.value("message", ""), "写入失败") << chinese.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 0);
  const std::string log = readFile(dir_ / "server.log");
  size_t lines = 0;
  for (size_t at = log.find("[attach] local store "); at != std::string::npos;
       at = log.find("[attach] local store ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("filestore/attachments cannot be written at "), std::string::npos) << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
}

}  // namespace
}  // namespace nb::journey
