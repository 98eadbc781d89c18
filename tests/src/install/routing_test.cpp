// Install-mode routing, the install API router, the wizard page, the restart page and the
// read-only endpoints.
#include "core/config/config.h"
#include "core/i18n/i18n.h"
#include "core/web/product.h"
#include "install/install_steps.h"
#include "install_fixture.h"
#include "tests/support/test_db.h"

namespace nb::testing {
namespace {

using install_detail::rewriteWizardPage;
using install_detail::WizardPageTexts;

// The wizard page cut down to its four markers, each followed by the placeholder that gets
// replaced. The language list spans several lines on purpose: a replacement that stops at a line
// end would leave 'old' behind.
constexpr const char* kWizardPage =
    "<html><script>var a=/*__NB_INSTALL_I18N__*/{};var b=/*__NB_INSTALL_I18N_EN__*/{};"
    "var c=/*__NB_INSTALL_LANGS__*/[\n'old'\n];var l=/*__NB_INSTALL_LANG__*/\"\";</script></html>";

class InstallRoutingTest : public InstallFolderTest {
 protected:
  void SetUp() override {
    InstallFolderTest::SetUp();
    // Only the page is written here, so tests that need other files of the install folder link the
    // source tree's folder over it.
    write("install/index.html", kWizardPage);
  }
  std::string message(const http::Response& res) { return json(res)["message"]; }
  std::string text(const std::string& key) { return TLang("en", key); }
};

// Anything that starts with /install gets the page, "/installer" included, and the method does not
// matter. A missing page file is a plain-text 404.
TEST_F(InstallRoutingTest, WizardPathsServeTheWizard) {
  for (const char* path : {"/install", "/install/", "/install/step2", "/installer"}) {
    auto res = route(request("GET", path));
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.headers.get("Content-Type"), "text/html; charset=utf-8");
    // The request names no language by query or cookie, so the page falls back to "en".
    EXPECT_NE(res.body.find("var l=\"en\""), std::string::npos) << res.body;
  }
  EXPECT_EQ(route(request("POST", "/install")).status, 200);

  // The page was served just before, so the 404 also shows that it is read again for each request.
  fs::remove(dir_ / "install/index.html");
  auto missing = route(request("GET", "/install"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Install page not found");
}

// In install mode static files are still served: "/assets/app.js" comes from
// template/default/assets, and a file that does not exist is a 404, not the wizard.
// "/api/installx" reaches the API and gets its JSON 404.
TEST_F(InstallRoutingTest, StaticFilesAndTheAPIPassThrough) {
  write("static/css/site.css", "body{}");
  write("template/default/assets/app.js", "x");
  EXPECT_EQ(route(request("GET", "/static/css/site.css")).status, 200);
  EXPECT_EQ(route(request("GET", "/assets/app.js")).status, 200);
  EXPECT_EQ(route(request("GET", "/favicon.ico")).status, 404);
  EXPECT_EQ(json(route(request("GET", "/api/install/check")))["installed"], false);
  EXPECT_EQ(json(route(request("GET", "/api/installx")))["error_code"], 404);
}

// The lock says installed, but this process has no database handle, as after an install whose
// service has not been restarted. The answer must not be cached, or the browser could go on
// showing it after the restart.
TEST_F(InstallRoutingTest, LockWithoutDatabaseAsksForRestart) {
  lock();
  auto res = route(request("GET", "/install"));
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.headers.get("Cache-Control"), "no-store");
  EXPECT_NE(res.body.find("Restart Required"), std::string::npos);
}

TEST_F(InstallRoutingTest, LockWithDatabaseGoesHome) {
  TestDatabase db;
  // Init returns an error that tests false on success, hence ASSERT_FALSE; Exec in the other tests
  // follows the same rule.
  ASSERT_FALSE(db.Init("nb_"));
  lock();
  auto res = route(request("GET", "/installer"));
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.get("Location"), "/");
}

// Requests go out without a token, so a 403 proves that the route matched and stopped at the token
// check, while a 404 means that no route matched. One trailing slash is ignored: "check/" is
// found, "check//" is not. Methods are compared with their letter case, so "get" fails.
TEST_F(InstallRoutingTest, APIRoutingTable) {
  struct Case {
    const char* method;
    const char* path;
    int error_code;  // 0: the install state; 403: reached a writing step without the token
  } cases[] = {
      {"GET", "/api/install/check", 0},
      {"GET", "/api/install/check/", 0},
      {"GET", "/api/install/check//", 404},
      {"HEAD", "/api/install/check", 404},
      {"POST", "/api/install/check", 404},
      {"GET", "/api/install", 404},
      {"POST", "/api/install", 403},
      {"POST", "/api/install/", 403},
      {"POST", "/api/install/save", 403},
      {"GET", "/api/install/save", 404},
      {"GET", "/api/install/check-config", 403},
      {"POST", "/api/install/check-config", 403},
      {"PUT", "/api/install/check-config", 404},
      {"GET", "/api/install/import-database", 404},
      {"POST", "/api/install/import-database", 403},
      {"POST", "/api/install/token", 403},
      {"GET", "/api/install/token", 404},
      {"get", "/api/install/check", 404},
      {"GET", "/api/install/nothing", 404},
  };
  for (const Case& c : cases) {
    Value answer = json(api(c.method, c.path));
    if (c.error_code == 0) {
      // Comparing the whole object also fails on an extra field.
      EXPECT_EQ(answer, (Value{{"installed", false}, {"success", true}})) << c.path;
      continue;
    }
    EXPECT_EQ(answer["success"], false) << c.method << " " << c.path;
    EXPECT_EQ(answer["error_code"], c.error_code) << c.method << " " << c.path;
    const char* key = c.error_code == 404 ? "api.s340" : "api.install_token_invalid";
    EXPECT_EQ(answer["message"], text(key)) << c.method << " " << c.path;
  }
}

TEST_F(InstallRoutingTest, TokenCheckAcceptsOnlyTheSetupToken) {
  EXPECT_EQ(json(api("POST", "/api/install/token", withToken()))["success"], true);
  // The header is present but wrong, which gives the same error code and message as a missing one
  // in the table above.
  Value wrong = json(api("POST", "/api/install/token", {{"X-Install-Token", "not-the-token"}}));
  EXPECT_EQ(wrong["error_code"], 403);
  EXPECT_EQ(wrong["message"], text("api.install_token_invalid"));
}

// With the lock in place the read-only endpoints still answer, while the steps that show or change
// settings are refused.
TEST_F(InstallRoutingTest, InstalledSiteRefusesTheWritingSteps) {
  // The terms are read from the install folder; without this link that endpoint answers with an
  // error.
  linkSource("install");
  lock();
  EXPECT_EQ(json(api("GET", "/api/install/check"))["installed"], true);
  for (const char* path :
       {"/api/install/terms", "/api/install/version", "/api/install/languages"}) {
    EXPECT_EQ(json(api("GET", path))["success"], true) << path;
  }
  EXPECT_EQ(api("GET", "/api/install/i18n").status, 200);

  const std::pair<const char*, const char*> refused[] = {{"GET", "/api/install/database-options"},
                                                         {"GET", "/api/install/check-config"},
                                                         {"POST", "/api/install/check-config"},
                                                         {"POST", "/api/install/import-database"}};
  // The right token is sent, so only the lock can cause these refusals. The message differs as
  // well: the token text would mean that the checks run in another order.
  for (auto [method, path] : refused) {
    Value answer = json(api(method, path, withToken()));
    EXPECT_EQ(answer["error_code"], 403) << path;
    EXPECT_EQ(answer["message"], text("api.t179")) << path;
  }
  // The finish step has its own message for an installed site, under both of its paths.
  for (const char* path : {"/api/install", "/api/install/save"}) {
    Value answer = json(api("POST", path, withToken()));
    EXPECT_EQ(answer["error_code"], 403);
    EXPECT_EQ(answer["message"], text("api.t182"));
  }
}

TEST_F(InstallRoutingTest, DatabaseOptionsNeverShowThePassword) {
  // No config.json exists yet, so these are the defaults. The comparison covers the whole object,
  // so a password field added to the answer would fail here.
  Value defaults = json(api("GET", "/api/install/database-options"));
  EXPECT_EQ(defaults, (Value{{"success", true},
                             {"database_type", "mysql"},
                             {"mysql",
                              {{"host", "127.0.0.1"},
                               {"port", "3306"},
                               {"user", "root"},
                               {"database", "nimbora"},
                               {"has_password", false}}}}));

  // A password made only of blanks counts as not set, while the stored host and user are shown.
  write("config.json", R"({"database":{"host":"db.local","user":"forum","password":"   "}})");
  Value blank = json(api("GET", "/api/install/database-options"));
  EXPECT_EQ(blank["mysql"]["host"], "db.local");
  EXPECT_EQ(blank["mysql"]["user"], "forum");
  EXPECT_EQ(blank["mysql"]["has_password"], false);

  write("config.json", R"({"database":{"password":"s3cret"}})");
  auto stored = api("GET", "/api/install/database-options");
  EXPECT_EQ(json(stored)["mysql"]["has_password"], true);
  // Searches the raw body, so the password would be found under whatever key it appeared.
  EXPECT_EQ(stored.body.find("s3cret"), std::string::npos);
}

TEST_F(InstallRoutingTest, TermsVersionAndLanguages) {
  // The install folder holds only index.html so far, so the terms file is missing.
  Value missing = json(api("GET", "/api/install/terms"));
  EXPECT_EQ(missing["error_code"], 500);
  EXPECT_EQ(missing["message"], text("api.t178"));

  linkSource("install");
  Value terms = json(api("GET", "/api/install/terms"));
  EXPECT_EQ(terms["success"], true);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with"; the same idiom appears in other tests.
  EXPECT_EQ(terms["data"]["content"].get<std::string>().rfind("# ", 0), 0u);

  Value version = json(api("GET", "/api/install/version"))["data"];
  // These literals must change together with the version the endpoint reports.
  EXPECT_EQ(version["version"], "2.186.2");
  EXPECT_EQ(version["release_time"], "20261203");
  EXPECT_EQ(version["product_code"], GetProductCode());
  for (const char* key : {"copyright_meta", "product_name", "brand_name", "brand_team", "brand_url",
                          "brand_host", "default_locale", "generator"}) {
    EXPECT_TRUE(version.contains(key)) << key;
  }

  Value languages = json(api("GET", "/api/install/languages"));
  EXPECT_FALSE(languages.contains("message"));
  EXPECT_EQ(languages["data"]["default"], "en");
  // The order counts too: the first entry is the pack used when a requested language has none.
  EXPECT_EQ(languages["data"]["languages"],
            (Value::array({{{"code", "en"}, {"label", "English"}},
                           {{"code", "zh-cn"}, {"label", "简体中文"}}})));
}

TEST_F(InstallRoutingTest, TranslationBundleEndpoint) {
  // The short code "zh" is resolved to the pack folder "zh-cn", and the cookie keeps the resolved
  // name.
  auto zh = api("GET", "/api/install/i18n", {}, "", "lang=zh");
  EXPECT_EQ(zh.status, 200);
  EXPECT_EQ(zh.headers.get("Cache-Control"), "public, max-age=300");
  EXPECT_EQ(Value::parse(zh.body)["lang.label"], "简体中文");
  EXPECT_NE(zh.headers.get("Set-Cookie").find("nb_install_lang=zh-cn"), std::string::npos);

  // Removes the link, not the source tree's packs, so the next write creates a real folder with a
  // single pack.
  fs::remove_all(dir_ / "language");
  write("language/zh-cn/install.json", R"({"lang.label":"简体中文"})");
  auto en = api("GET", "/api/install/i18n", {}, "", "lang=en");
  EXPECT_EQ(Value::parse(en.body)["lang.label"], "简体中文");  // the first pack instead
  // English was asked for but not delivered, so the choice is not remembered in a cookie.
  EXPECT_FALSE(en.headers.has("Set-Cookie"));

  fs::remove_all(dir_ / "language");
  // Bundles loaded earlier in this test could otherwise still answer for the deleted packs.
  clearInstallBundleCacheForTesting();
  auto none = api("GET", "/api/install/i18n");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "install language pack not found");
}

TEST_F(InstallRoutingTest, WizardPageMarkers) {
  // There is no French pack. The page still reports "fr" as its language but sets no cookie, and
  // its current bundle is that of the first pack.
  auto fr = route(request("GET", "/install", "lang=fr"));
  EXPECT_FALSE(fr.headers.has("Set-Cookie"));
  EXPECT_NE(fr.body.find("var l=\"fr\""), std::string::npos);
  size_t bundle = fr.body.find("var a=");
  // Cuts out the value of "a" alone, because the English bundle in "b" would otherwise satisfy the
  // search below.
  std::string current = fr.body.substr(bundle, fr.body.find(";var b=") - bundle);
  EXPECT_NE(current.find("\"lang.label\":\"English\""), std::string::npos);  // the first pack

  // The code is matched regardless of letter case: "ZH" becomes "zh-cn" in both the cookie and the
  // page.
  auto zh = route(request("GET", "/install", "lang=ZH"));
  EXPECT_NE(zh.headers.get("Set-Cookie").find("nb_install_lang=zh-cn"), std::string::npos);
  EXPECT_NE(zh.body.find("var l=\"zh-cn\""), std::string::npos);
  EXPECT_NE(zh.body.find("var c=/*__NB_INSTALL_LANGS__*/[{\"code\":\"en\""), std::string::npos);

  // Two copies of the page show which markers are replaced once and which wherever they occur.
  // Only the language list is replaced in both copies; the other three change in the first copy
  // and stay in the second.
  const std::string twice = std::string(kWizardPage) + kWizardPage;
  std::string page = rewriteWizardPage(
      twice, WizardPageTexts{R"({"k":"<b>"})", "{}", R"([{"code":"x\\y"}])", "en"});
  // Equal first and last positions mean that no second occurrence is left: the first marker went
  // away with its placeholder.
  EXPECT_EQ(page.find("/*__NB_INSTALL_I18N__*/"), page.rfind("/*__NB_INSTALL_I18N__*/"));
  // The bundle text goes in as given, "<b>" included, so whoever calls this must have escaped it
  // already.
  EXPECT_NE(page.find("var a={\"k\":\"<b>\"}"), std::string::npos);
  EXPECT_NE(page.find("/*__NB_INSTALL_I18N_EN__*/{}"), std::string::npos);  // second one kept
  EXPECT_EQ(page.find("'old'"), std::string::npos);  // both language lists replaced
  // Both backslashes must survive, so the replacement is inserted literally and not read as a
  // pattern with escapes.
  EXPECT_NE(page.find(R"(/*__NB_INSTALL_LANGS__*/[{"code":"x\\y"}];)"), std::string::npos);
  EXPECT_NE(page.find("var l=\"en\""), std::string::npos);
  EXPECT_NE(page.find("var l=/*__NB_INSTALL_LANG__*/\"\""), std::string::npos);
}

TEST_F(InstallRoutingTest, WizardPageEscapesForScripts) {
  fs::remove_all(dir_ / "language");
  write("language/en/install.json", R"({"lang.label":"</script><b>&"})");
  auto res = route(request("GET", "/install"));
  EXPECT_EQ(res.body.find("</script><b>"), std::string::npos);
  EXPECT_NE(res.body.find("\\u003c/script\\u003e\\u003cb\\u003e\\u0026"), std::string::npos);
}

TEST_F(InstallRoutingTest, RestartPageLanguage) {
  // Returns the page body for one Cookie header, after checking the parts that do not depend on
  // the language.
  auto page = [&](const std::string& cookie) {
    http::Request req = request("GET", "/", "", {{"Cookie", cookie}});
    http::Response res;
    ServeInstallRestartRequired(*app_, req, res);
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.headers.get("Content-Type"), "text/html; charset=utf-8");
    return res.body;
  };
  // For a language without a text of its own the lang attribute still says "de", but the words are
  // the Chinese ones.
  std::string german = page("lang=de");
  EXPECT_NE(german.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(german.find("<h1>需要重启服务</h1>"), std::string::npos);
  EXPECT_NE(german.find("。<br><br>请停止"), std::string::npos);

  // The wizard's own cookie wins over the site's "lang" cookie, and "en-US" is reduced to "en".
  std::string english = page("nb_install_lang=en-US; lang=zh");
  EXPECT_NE(english.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(english.find("<button type=\"button\""), std::string::npos);
  EXPECT_NE(english.find(">Got it</button>"), std::string::npos);
  EXPECT_NE(english.find("restart).<br><br>Please stop"), std::string::npos);

  // The underscore form is accepted and written as the tag "zh-CN".
  EXPECT_NE(page("nb_install_lang=zh_CN").find("<html lang=\"zh-CN\">"), std::string::npos);
  // Without a request there is no cookie to read, so the default locale decides.
  EXPECT_EQ(install_detail::resolveRestartPromptLang(nullptr),
            InstallLangFolder(GetDefaultLocale()));
}

}  // namespace
}  // namespace nb::testing
