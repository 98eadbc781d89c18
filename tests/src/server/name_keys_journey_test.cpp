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

  // "rn" reads as "m": a look-alike of the last member, whom a look keys first.
  const std::string last = std::to_string(kMembers);
  Value check =
      guest.api("/api/v1/register/check", {{"field", "username"}, {"value", "rn" + last}});
  EXPECT_EQ(check["data"]["available"], false) << check.dump();
  EXPECT_EQ(check["message"], "This user name looks too much like another member's user name.");
  // A free name is either found free or, while keys are missing, to be tried again.
  check =
      guest.api("/api/v1/register/check", {{"field", "username"}, {"value", "rn" + last + "x"}});
  EXPECT_TRUE(check["data"]["available"] == true ||
              check["message"] == "Names are being checked just now. Please try again in a moment.")
      << check.dump();

  // Two members taking look-alike display names at once, during the fill and after it: never
  // both; once every key is there, exactly one.
  std::vector<std::unique_ptr<Browser>> renaming = signedInMembers("quay_", 4);
  ASSERT_EQ(renaming.size(), 4u);
  auto rename = [&](int i, const std::string& display_name) {
    return parsed(renaming[i]->postForm("/api/v1/profile",
                                        {{"display_name", display_name},
                                         {"bio", ""},
                                         {"profile_slug", "quay_" + std::to_string(i)},
                                         {"_csrf", renaming[i]->csrf()}}));
  };
  auto renameTogether = [&](int first, const std::string& a, const std::string& b) {
    Value renamed[2];
    std::thread renamer([&] { renamed[1] = rename(first + 1, b); });
    renamed[0] = rename(first, a);
    renamer.join();
    return renamed[0].value("success", false) + renamed[1].value("success", false);
  };
  EXPECT_LE(renameTogether(0, "OIga Quay", "Olga Quay"), 1);

  // Two look-alikes registered at once: never both; once every key is there, exactly one.
  auto registerTogether = [&](const char* a, const char* b) {
    Browser first(port_), second(port_);
    std::vector<std::pair<std::string, std::string>> forms[2] = {first.solvedCaptcha(),
                                                                 second.solvedCaptcha()};
    const char* names[2] = {a, b};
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
    return count("SELECT COUNT(*) FROM nb_users WHERE username IN ('" + std::string(a) + "', '" +
                 b + "')");
  };
  EXPECT_LE(registerTogether("olga_quay", "oIga_quay"), 1);  // a capital I for the l

  ASSERT_TRUE(waitForKeys()) << membersWithoutKeys() << " members without keys";
  const std::string log = readFile(dir_ / "server.log");
  EXPECT_NE(log.find("look-alike keys: filling the keys of " + std::to_string(kMembers)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("look-alike keys: filled"), std::string::npos) << log;

  check =
      guest.api("/api/v1/register/check", {{"field", "username"}, {"value", "rn" + last + "x"}});
  EXPECT_EQ(check["data"]["available"], true) << check.dump();
  EXPECT_EQ(renameTogether(2, "Vera Lynn", "Vera Iynn"), 1);
  EXPECT_EQ(registerTogether("vera_lynn", "vera_Iynn"), 1);
}

TEST_F(NameKeysJourney, AStartKilledMidwayIsFinishedByTheNext) {
  ASSERT_NO_FATAL_FAILURE(start());
  server_.signal(SIGKILL);
  EXPECT_NE(server_.waitForExit(std::chrono::seconds(10)), -1);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(waitForKeys()) << membersWithoutKeys() << " members without keys";
}


// One member inside his 30 days sends display-name changes at once (all the saves a minute
// allows him but one) while 20,000 members of an older release still lack their keys: every
// try is refused by the wait, before any look at the others' names (a look would store some of
// their keys), and a bio-only save keeps his.
class NameTriesJourney : public RunningSite {};

TEST_F(NameTriesJourney, TriesInsideTheCooldownAreRefusedWithoutLookingAtOtherMembers) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::unique_ptr<Browser>> member = signedInMembers("tries_", 1);
  ASSERT_EQ(member.size(), 1u);
  exec(
      "INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
      "created_at) SELECT CONCAT('m', seq), CONCAT('m', seq, '@example.com'), 'x', "
      "CONCAT('Member ', seq), CONCAT('p', seq), 1, seq FROM seq_1_to_20000");
  exec(
      "UPDATE nb_users SET display_name_changed_at = UNIX_TIMESTAMP() - 2 * 86400, "
      "display_name_skeleton = 'kept key' WHERE username = 'tries_0'");
  const int64_t without_keys =
      count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL");
  ASSERT_GE(without_keys, 20000);

  constexpr int kTries = 29;
  std::vector<std::unique_ptr<Browser>> tabs;
  for (int i = 0; i < kTries; ++i) {
    tabs.push_back(std::make_unique<Browser>(port_));
    tabs.back()->setCookie("nb_user_sid", member[0]->cookie("nb_user_sid"));
    ASSERT_TRUE(tabs.back()->session().value("logged_in", false));
  }
  std::vector<Value> answers(kTries);
  std::vector<std::thread> tries;
  for (int i = 0; i < kTries; ++i) {
    tries.emplace_back([&, i] {
      answers[i] = parsed(tabs[i]->postForm("/api/v1/profile",
                                            {{"display_name", "Member l" + std::to_string(i)},
                                             {"bio", ""},
                                             {"profile_slug", "tries_0"},
                                             {"_csrf", tabs[i]->csrf()}}));
    });
  }
  for (std::thread& t : tries) t.join();
  for (const Value& answer : answers) {
    EXPECT_EQ(answer.value("message", ""),
              "You can change your display name once every 30 days. Try again in 28 days.")
        << answer.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL"),
            without_keys);

  Value saved = parsed(member[0]->postForm("/api/v1/profile", {{"display_name", "tries_0"},
                                                               {"bio", "Only the bio."},
                                                               {"profile_slug", "tries_0"},
                                                               {"_csrf", member[0]->csrf()}}));
  EXPECT_TRUE(saved.value("success", false)) << saved.dump();
  const Value row_now =
      row("SELECT bio, display_name_skeleton FROM nb_users WHERE username = 'tries_0'");
  EXPECT_EQ(AsString(Col(row_now, "bio")), "Only the bio.");
  EXPECT_EQ(AsString(Col(row_now, "display_name_skeleton")), "kept key");
}

}  // namespace
}  // namespace nb::journey
