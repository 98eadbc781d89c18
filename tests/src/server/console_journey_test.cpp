// An operator's road through the real executable: the first administrator is created on the
// console's sign-in page, signs out and in again, renames the site, sees the new name on the
// public home page and finds the change in the audit log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class ConsoleJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

TEST_F(ConsoleJourney, FromFirstAdministratorToARenamedSite) {
  const std::string password = "harbour-master-1";
  Browser op(port_);
  HttpResult sign_in_page = op.get("/admin");
  ASSERT_EQ(sign_in_page.status, 200);
  EXPECT_NE(sign_in_page.body.find("/api/v1/admin/bootstrap"), std::string::npos);

  Fields first = op.solvedCaptcha();
  first.insert(first.end(), {{"username", "admin"}, {"password", password}, {"email", ""}});
  Value made = parsed(op.postForm("/api/v1/admin/bootstrap", first));
  ASSERT_EQ(made.value("success", false), true) << made.dump();
  EXPECT_EQ(made["data"].value("redirect", ""), "/admin");

  // Sign out, then in again on the console's own sign-in page.
  std::string token = pageToken(op.get("/admin").body);
  ASSERT_FALSE(token.empty());
  Value out = parsed(op.postForm("/api/v1/logout", {{"kind", "admin"}, {"_csrf", token}}));
  EXPECT_EQ(out.value("success", false), true) << out.dump();
  EXPECT_TRUE(op.cookie("nb_admin_sid").empty());
  HttpResult again = op.get("/admin");
  EXPECT_NE(again.body.find("/api/v1/admin/login"), std::string::npos);
  EXPECT_EQ(again.body.find("/api/v1/admin/bootstrap"), std::string::npos);

  Fields login = op.solvedCaptcha();
  login.insert(login.end(), {{"username", "admin"}, {"password", password}});
  Value signed_in = parsed(op.postForm("/api/v1/admin/login", login));
  ASSERT_EQ(signed_in.value("success", false), true) << signed_in.dump();

  HttpResult settings = op.get("/admin/settings");
  ASSERT_EQ(settings.status, 200);
  token = pageToken(settings.body);
  Value saved = parsed(op.postForm("/api/v1/admin/settings",
                                   {{"site_name", "Harbour Lights"}, {"_csrf", token}}));
  ASSERT_EQ(saved.value("success", false), true) << saved.dump();

  Browser visitor(port_);
  HttpResult home = visitor.get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_NE(home.body.find("Harbour Lights"), std::string::npos);

  Value log = parsed(op.get("/admin/logs?format=json"));
  ASSERT_EQ(log.value("success", false), true) << log.dump();
  std::vector<std::string> acts;
  for (const Value& record : log["data"]["logs"]) {
    if (record.value("username", "") == "admin") acts.push_back(record.value("act", ""));
  }
  EXPECT_NE(std::find(acts.begin(), acts.end(), "api:settings"), acts.end());
  EXPECT_NE(std::find(acts.begin(), acts.end(), "login_success"), acts.end());
  EXPECT_NE(std::find(acts.begin(), acts.end(), "logout"), acts.end());
  EXPECT_NE(std::find(acts.begin(), acts.end(), "view:settings"), acts.end());

  // Nothing on disk gives the password or the token away.
  for (const auto& entry : fs::directory_iterator(dir_ / "cache/admin_log")) {
    const std::string text = readFile(entry.path());
    EXPECT_EQ(text.find(password), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
  }
}

}  // namespace
}  // namespace nb::journey
