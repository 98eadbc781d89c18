// The first start after an upgrade on a large site, through the real server: the look-alike keys
// of 100,000 members made by an older release are filled after the server answers, a start
// killed midway goes on at the next one, and a look-alike of a member not yet keyed is refused
// meanwhile, as is one of two look-alikes registered or taken as display names at once.
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

constexpr int kMembers = 100000;

class NameKeysJourney : public RunningSite {
 protected:
  void SetUp() override {
    RunningSite::SetUp();
    // The members table of the release before the keys.
    exec(
        "ALTER TABLE nb_users DROP INDEX idx_username_skeleton, DROP INDEX "
        "idx_display_name_skeleton, DROP COLUMN username_skeleton, DROP COLUMN "
        "display_name_skeleton");
    exec(
        "INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
        "created_at) SELECT CONCAT('m', seq), CONCAT('m', seq, '@example.com'), 'x', "
        "CONCAT('Member ', seq), CONCAT('p', seq), 1, seq FROM seq_1_to_" +
        std::to_string(kMembers));
    exec(
        "INSERT INTO nb_settings (k, v) VALUES ('register_open', '1') "
        "ON DUPLICATE KEY UPDATE v = '1'");
  }

  int64_t membersWithoutKeys() {
    return count(
        "SELECT COUNT(*) FROM nb_users WHERE username_skeleton IS NULL "
        "OR display_name_skeleton IS NULL");
  }

  // Waits up to five minutes for every member to have his keys.
  bool waitForKeys() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (membersWithoutKeys() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }
};

TEST_F(NameKeysJourney, AnswersAtOnceAndKeysEveryMemberInTheBackground) {
  // start() fails the test unless the session probe answers within 20 s of the start.
  ASSERT_NO_FATAL_FAILURE(start());
  Browser guest(port_);
  EXPECT_EQ(guest.get("/").status, 200);

  // "rn" reads as "m": a look-alike of the last member, the last one the fill reaches.
  const std::string last = std::to_string(kMembers);
  Value check =
      guest.api("/api/v1/register/check", {{"field", "username"}, {"value", "rn" + last}});
  EXPECT_EQ(check["data"]["available"], false) << check.dump();
  check =
      guest.api("/api/v1/register/check", {{"field", "username"}, {"value", "rn" + last + "x"}});
  EXPECT_EQ(check["data"]["available"], true) << check.dump();

  // Two members taking look-alike display names at once while the fill goes on: one is refused.
  std::vector<std::unique_ptr<Browser>> renaming = signedInMembers("quay_", 2);
  ASSERT_EQ(renaming.size(), 2u);
  auto rename = [&](int i, const std::string& display_name) {
    return parsed(renaming[i]->postForm("/api/v1/profile",
                                        {{"display_name", display_name},
                                         {"bio", ""},
                                         {"profile_slug", "quay_" + std::to_string(i)},
                                         {"_csrf", renaming[i]->csrf()}}));
  };
  Value renamed[2];
  std::thread renamer([&] { renamed[1] = rename(1, "Olga Quay"); });
  renamed[0] = rename(0, "OIga Quay");
  renamer.join();
  EXPECT_NE(renamed[0].value("success", false), renamed[1].value("success", false))
      << renamed[0].dump() << "\n" << renamed[1].dump();

  // Two look-alikes sent at once while the fill goes on: one of them is refused.
  Browser first(port_), second(port_);
  std::vector<std::pair<std::string, std::string>> forms[2] = {first.solvedCaptcha(),
                                                               second.solvedCaptcha()};
  const char* names[2] = {"olga_quay", "oIga_quay"};  // a capital I for the l
  for (int i = 0; i < 2; ++i) {
    forms[i].insert(forms[i].end(), {{"username", names[i]},
                                     {"email", std::string(names[i]) + "@example.com"},
                                     {"password", "member-pass-1"},
                                     {"password_confirm", "member-pass-1"},
                                     {"conduct", "1"}});
  }
  Value answers[2];
  std::thread other([&] { answers[1] = parsed(second.postForm("/api/v1/register", forms[1])); });
  answers[0] = parsed(first.postForm("/api/v1/register", forms[0]));
  other.join();
  EXPECT_NE(answers[0].value("success", false), answers[1].value("success", false))
      << answers[0].dump() << "\n" << answers[1].dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE username IN ('olga_quay', 'oIga_quay')"), 1);

  ASSERT_TRUE(waitForKeys()) << membersWithoutKeys() << " members without keys";
  const std::string log = readFile(dir_ / "server.log");
  EXPECT_NE(log.find("look-alike keys: filling the keys of " + std::to_string(kMembers)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("look-alike keys: filled"), std::string::npos) << log;
}

TEST_F(NameKeysJourney, AStartKilledMidwayIsFinishedByTheNext) {
  ASSERT_NO_FATAL_FAILURE(start());
  server_.signal(SIGKILL);
  EXPECT_NE(server_.waitForExit(std::chrono::seconds(10)), -1);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(waitForKeys()) << membersWithoutKeys() << " members without keys";
}

}  // namespace
}  // namespace nb::journey
