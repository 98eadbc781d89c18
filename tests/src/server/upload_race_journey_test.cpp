// A member uploads the same picture from two sessions while another session holds his row's
// key: the first upload gives up and cleans up after itself (the file both name), the second is
// acknowledged once the key is free, and its address (also for a later upload of the same bytes)
// serves the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crypto/hash.h"
#include "platform/mysql/connection.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

class UploadRaceJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // A session of its own on the site's database, as another writer has.
  std::unique_ptr<mysql::Connection> writerSession() {
    auto conn = db_.OwnSession();
    EXPECT_TRUE(conn);
    return conn;
  }

  static Value upload(Browser& who, const std::string& bytes) {
    return parsed(who.upload("/api/v1/attach/upload", "file", "harbour.png", bytes));
  }
};

TEST_F(UploadRaceJourney, EveryAcknowledgedUploadServesItsPicture) {
  Browser alice(port_), bob(port_);
  const int64_t alice_id = registerMember(alice, "race_alice");
  ASSERT_GT(alice_id, 0);
  // "bob" is Alice's second session.
  std::vector<std::pair<std::string, std::string>> login = bob.solvedCaptcha();
  login.insert(login.end(), {{"username", "race_alice"}, {"password", "member-pass-1"}});
  ASSERT_TRUE(bob.api("/api/v1/login", login, false).value("success", false));
  bob.session();
  const std::string picture = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(200, 'h');
  // The member's row of the picture has a key of his own, keyed with the site's secret.
  const auto keyOf = [&picture](int64_t owner) {
    const std::string content = "local_" + crypto::sha256Hex(picture).substr(0, 16);
    return "local_" + crypto::hmacSha256Hex("journey-test-secret-0123456789abcdef",
                                            "attach-row-key\n" + content + "\n" +
                                                std::to_string(owner))
                          .substr(0, 16);
  };

  std::unique_ptr<mysql::Connection> writer = writerSession();
  ASSERT_TRUE(writer);
  ASSERT_FALSE(writer->exec("START TRANSACTION"));
  ASSERT_FALSE(writer->exec(prefixed("INSERT INTO nb_attachments (user_id, attach_key) "
                                     "VALUES (999, ?)"),
                            {keyOf(alice_id)}));

  // The first session waits for the key longer than the server does; the second starts 1.7 s
  // after the first began waiting (however long its request took to get there on a loaded
  // machine) and is still waiting when the other session gives the key up.
  Value alice_answer, bob_answer;
  std::thread first([&] { alice_answer = upload(alice, picture); });
  const auto waiting_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count("SELECT COUNT(*) FROM information_schema.processlist "
               "WHERE info LIKE 'INSERT INTO nb_attachments %'") == 0 &&
         std::chrono::steady_clock::now() < waiting_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  std::thread second([&] { bob_answer = upload(bob, picture); });
  first.join();
  EXPECT_FALSE(writer->exec("ROLLBACK"));
  second.join();

  EXPECT_EQ(alice_answer.value("error_code", 0), 503) << alice_answer.dump();  // busy
  ASSERT_TRUE(bob_answer.value("success", false)) << bob_answer.dump();
  const std::string address = bob_answer["data"].value("public_url", "");
  HttpResult served = bob.get(address);  // not yet in a post: its uploader sees it
  EXPECT_EQ(served.status, 200) << address;
  EXPECT_EQ(served.body, picture);

  // A later upload of the same bytes reuses the row and answers the same address.
  Value again = upload(bob, picture);
  ASSERT_TRUE(again.value("success", false)) << again.dump();
  EXPECT_EQ(again["data"].value("id", 0), bob_answer["data"].value("id", 0));
  EXPECT_EQ(bob.get(again["data"].value("public_url", "")).body, picture);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 1);
  EXPECT_NE(readFile(dir_ / "server.log").find("was missing and was written again"),
            std::string::npos);
}

}  // namespace
}  // namespace nb::journey
