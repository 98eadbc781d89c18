// The sign-in, registration and reset pages rendered from the real templates.
#include <gtest/gtest.h>

#include "core/db/settings.h"
#include "core/render/render.h"
#include "tests/src/accounts/auth/auth_fixture.h"

namespace nb::auth_test {
namespace {

// Calls the page handlers directly and searches the returned HTML for the fields, links and texts
// that must or must not be there. The tests go through page(), which sends a GET with a raw query
// and returns the whole response, because a redirect is judged by its status and Location header.
// SetUp needs the base fixture's App before it can load templates into it. Single sign-on and the
// register_open setting are switched on inside the tests that need them, before the page is
// rendered.
class PagesTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    // Templates are loaded with the source tree as working directory. Going back to work_dir_
    // afterwards keeps files written by relative path in the folder that TearDown removes.
    std::filesystem::current_path(NB_SOURCE_DIR);
    ASSERT_FALSE(loadTemplates(*app_));
    std::filesystem::current_path(work_dir_);
  }
  http::Response page(void (*handler)(App&, http::Request&, http::Response&),
                      const std::string& path, const std::string& query) {
    http::Request req = request("GET", path, {});
    // Set as already encoded text, so a test decides the exact escapes the handler has to decode.
    req.raw_query = query;
    http::Response res;
    handler(*app_, req, res);
    return res;
  }
  // pageLogin takes a fourth argument and so does not fit the function pointer page() expects;
  // this wrapper binds it to "user".
  static void memberLogin(App& app, http::Request& req, http::Response& res) {
    pageLogin(app, req, res, "user");
  }
};

TEST_F(PagesTest, SignInPageKeepsOnlyALocalReturnAddress) {
  http::Response ok = page(memberLogin, "/login", "next=%2Fpost%2F1");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_NE(ok.body.find(R"(name="next" value="/post/1")"), std::string::npos);
  EXPECT_NE(ok.body.find(R"(action="/api/v1/login")"), std::string::npos);
  EXPECT_NE(ok.body.find("noindex"), std::string::npos);

  // The query decodes to //evil.example, which a browser reads as another host under the current
  // scheme. The field must stay, but empty.
  http::Response evil = page(memberLogin, "/login", "next=%2F%2Fevil.example");
  EXPECT_NE(evil.body.find(R"(name="next" value="")"), std::string::npos);
  EXPECT_EQ(evil.body.find("evil.example"), std::string::npos);
}

TEST_F(PagesTest, SingleSignOnOnlyGoesStraightToTheProviderUnlessThereIsAnError) {
  enableSingleSignOn();
  http::Response go = page(memberLogin, "/login", "next=%2Fpost%2F1");
  EXPECT_EQ(go.status, 302);
  EXPECT_EQ(go.headers.get("Location"), "/oauth/start?next=%2Fpost%2F1");

  // With an error the page has to render: another redirect would send a denied visitor straight
  // back to the provider.
  http::Response failed = page(memberLogin, "/login", "err=oauth_denied");
  ASSERT_EQ(failed.status, 200);
  EXPECT_NE(failed.body.find(en("login.oauth_err_denied")), std::string::npos);
  EXPECT_NE(failed.body.find(R"(href="/oauth/start")"), std::string::npos);
  EXPECT_EQ(failed.body.find(R"(name="password")"), std::string::npos);
}

TEST_F(PagesTest, RegistrationPageShowsTheFormOnlyWhenOpen) {
  ASSERT_FALSE(UpsertSetting("register_open", "1"));
  EXPECT_NE(page(pageRegister, "/register", "").body.find(R"(name="password_confirm")"),
            std::string::npos);
  // register_open is still "1" here, so single sign-on alone must take the form away.
  enableSingleSignOn();
  http::Response closed = page(pageRegister, "/register", "");
  EXPECT_EQ(closed.body.find(R"(name="password_confirm")"), std::string::npos);
  EXPECT_NE(closed.body.find(R"(href="/oauth/start")"), std::string::npos);
}

TEST_F(PagesTest, ResetPageCarriesTheTokenEscaped) {
  http::Response ask = page(pageReset, "/reset", "");
  EXPECT_NE(ask.body.find(R"(action="/api/v1/reset")"), std::string::npos);
  // The token decodes to ab">cd, which unescaped would close the value attribute and its tag.
  http::Response confirm = page(pageReset, "/reset", "token=ab%22%3Ecd");
  EXPECT_NE(confirm.body.find(R"(action="/api/v1/reset/confirm")"), std::string::npos);
  EXPECT_EQ(confirm.body.find(R"(ab">cd)"), std::string::npos);
  EXPECT_NE(confirm.body.find("ab&#34;&gt;cd"), std::string::npos) << confirm.body;
}

// The first captcha comes with the page: a live key and its picture, so the picture never
// waits for a script. Past the per-address limit the page leaves both out for the script.
TEST_F(PagesTest, SignInPageCarriesItsFirstCaptcha) {
  auto firstKey = [](const std::string& body) -> std::string {
    const std::string marker = R"(name="captcha_key" value=")";
    const size_t at = body.find(marker);
    // Exactly 32 characters after the marker are taken as the key; a page without the marker gives
    // "".
    return at == std::string::npos ? "" : body.substr(at + marker.size(), 32);
  };
  http::Response first = page(memberLogin, "/login", "");
  const std::string key = firstKey(first.body);
  ASSERT_EQ(key.size(), 32u) << first.body;
  EXPECT_NE(first.body.find(R"(src="data:image/png;base64,iVBORw0KGgo)"), std::string::npos);
  EXPECT_TRUE(captchaStore().take(key).has_value()) << "the key is live";

  std::string last;
  // Only the last of these 40 loads is examined; by then the limit must have been passed.
  for (int i = 0; i < 40; ++i) last = page(memberLogin, "/login", "").body;
  EXPECT_EQ(firstKey(last), "");
  EXPECT_EQ(last.find("data:image/png"), std::string::npos);
  // The marker closes the tag right after the name, so it matches only a field that is present
  // without a value.
  EXPECT_NE(last.find(R"(name="captcha_key">)"), std::string::npos);
}

}  // namespace
}  // namespace nb::auth_test
