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


// The console's answers follow the console's language cookie on every console path, its API
// included, whichever language the site has; the same browser's calls to the member API keep
// the member's language.
TEST_F(ConsoleJourney, TheConsoleAnswersInItsOperatorsLanguageAndMembersInTheirs) {
  exec("REPLACE INTO nb_settings (k, v) VALUES ('language_allow_switch', '1'), "
       "('language_default', 'zh-cn')");
  stop();
  start();
  Browser op(port_);
  std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  auto answer = [&](const std::string& path, Fields fields) {
    fields.emplace_back("_csrf", token);
    return parsed(op.postForm(path, fields)).value("message", "");
  };
  const Fields untitled = {{"op", "create"}, {"title", "   "}, {"body", "Tide tables"}};
  const Fields framed = {{"custom_footer_html", "<iframe src=\"/\"></iframe>"}};

  op.setCookie("nb_admin_lang", "en");  // an English console on a Chinese site
  EXPECT_EQ(answer("/api/v1/admin/announce", untitled), "Enter a title");
  EXPECT_EQ(answer("/api/v1/admin/settings", framed),
            "Footer HTML refused: The HTML holds a tag that is not allowed");
  EXPECT_EQ(answer("/api/v1/nowhere", {}), "接口不存在");  // the member API: the site's language
  // The privacy notices are a plain form: the page comes back with the refusal.
  HttpResult notices = op.postForm("/admin/site-pages?page=privacy",
                                   {{"action", "save_compliance"},
                                    {"compliance_gdpr_body", std::string(40000, 'x')},
                                    {"_csrf", token}});
  EXPECT_NE(notices.body.find("The text is too long"), std::string::npos) << notices.body;

  ASSERT_EQ(answer("/api/v1/admin/settings", {{"language_default", "en"}}), "Settings saved");
  op.setCookie("nb_admin_lang", "zh-cn");  // a Chinese console on an English site
  EXPECT_EQ(answer("/api/v1/admin/announce", untitled), "请填写标题");
  EXPECT_EQ(answer("/api/v1/admin/settings", framed), "页脚 HTML 不合法：不允许使用禁用的 HTML 标签");
  EXPECT_EQ(answer("/api/v1/nowhere", {}), "Not found");
  op.setCookie("nb_lang", "zh-cn");
  EXPECT_EQ(answer("/api/v1/nowhere", {}), "接口不存在");
}

}  // namespace
}  // namespace nb::journey
