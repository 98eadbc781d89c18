// An operator bans a member through the real executable: the member's open session answers as
// signed out on its very next request, sign-in tells the ban reason, and lifting the ban lets
// the member back in.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Follows one member through registration, a ban and its lifting, with the operator working from a
// second browser. SetUp opens registration in the settings before the server starts. The member
// keeps the same browser throughout, so being signed out must come from the server. The steps
// depend on their order: the log counts hold only between the ban and the real unban.
class SanctionJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  Value signIn(Browser& browser, const std::string& name, const std::string& password) {
    // The captcha is solved anew on every call, so one browser can sign in more than once.
    Fields fields = browser.solvedCaptcha();
    fields.insert(fields.end(), {{"username", name}, {"password", password}});
    return browser.api("/api/v1/login", fields, false);
  }

  Value writePost(Browser& member, const std::string& title) {
    return member.api(
        "/api/v1/post",
        {{"title", title}, {"body", "Enough words to make a post body."}, {"board_id", "1"}});
  }
};

TEST_F(SanctionJourney, BanSignsTheMemberOutAtOnceAndUnbanLetsThemBack) {
  Browser carol(port_);
  const int64_t carol_id = registerMember(carol, "carol_s", "carol-pass-3");
  ASSERT_GT(carol_id, 0);
  ASSERT_EQ(writePost(carol, "Before the ban").value("success", false), true);

  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  // A GET has no form to carry the token, so it goes in a header.
  HttpResult search =
      op.request("GET", "/api/v1/admin/user/search?q=carol_", {{"X-CSRF-Token", token}});
  Value found = parsed(search);
  ASSERT_EQ(found["data"]["items"].size(), 1u) << search.body;
  EXPECT_EQ(found["data"]["items"][0].value("id", int64_t{0}), carol_id);

  Value banned = parsed(op.postForm(
      "/api/v1/admin/ban",
      {{"user_id", std::to_string(carol_id)}, {"reason", "flooding"}, {"_csrf", token}}));
  ASSERT_EQ(banned.value("success", false), true) << banned.dump();
  // The ban must remove the stored sessions themselves; the checks that follow depend on it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_sessions WHERE kind = 'user' AND user_id = " +
                  std::to_string(carol_id)),
            0);

  // The member's very next request carries a session the server no longer knows.
  Value write = writePost(carol, "After the ban");
  EXPECT_EQ(write.value("error_code", 0), 401) << write.dump();
  // Still 1, the post from before the ban.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_posts WHERE user_id = " + std::to_string(carol_id)), 1);
  EXPECT_EQ(carol.session().value("logged_in", true), false);
  // The password is right, so the 403 can only be about the ban.
  Value refused = signIn(carol, "carol_s", "carol-pass-3");
  EXPECT_EQ(refused.value("error_code", 0), 403) << refused.dump();
  const std::string message = refused.value("message", "");
  EXPECT_NE(message.find("flooding"), std::string::npos) << message;
  HttpResult listed = op.get("/admin/users?status=2");
  EXPECT_NE(listed.body.find("data-member=\"carol_s\""), std::string::npos);

  // A bad or unknown id changes nothing and leaves no moderation-log row.
  for (const std::string id : {"", "abc", "0", "987654"}) {
    Value bad = parsed(op.postForm("/api/v1/admin/unban", {{"user_id", id}, {"_csrf", token}}));
    EXPECT_EQ(bad.value("success", true), false) << id;
  }
  // Counts the whole log, so it must run before the real unban.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'ban' AND note = 'flooding' "
                  "AND target_id = " +
                  std::to_string(carol_id)),
            1);

  Value lifted = parsed(op.postForm("/api/v1/admin/unban",
                                    {{"user_id", std::to_string(carol_id)}, {"_csrf", token}}));
  ASSERT_EQ(lifted.value("success", false), true) << lifted.dump();
  Value again = signIn(carol, "carol_s", "carol-pass-3");
  ASSERT_EQ(again.value("success", false), true) << again.dump();
  // The session answer carries the CSRF token, so it is fetched again after the new sign-in and
  // before the next write.
  carol.session();
  EXPECT_EQ(writePost(carol, "Back again").value("success", false), true);
}

}  // namespace
}  // namespace nb::journey
