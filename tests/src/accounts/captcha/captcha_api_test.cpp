// The captcha endpoint and the guards, as handlers see them.
#include <gtest/gtest.h>

#include "accounts/captcha/captcha.h"
#include "accounts/captcha/captcha_image.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "platform/base/json.h"
#include "platform/crypto/base64.h"
#include "tests/src/accounts/captcha/scripted_random.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// The handlers and guards are called with hand-made requests and no web server. app_ is new for
// each test, but captchaStore() is shared by the whole process, so tests use their own keys,
// compare sizes with an earlier count and take out what they put in.
class CaptchaApiTest : public ::testing::Test {
 protected:
  // The language packs are loaded once for the suite, from the source tree, because the expected
  // messages are looked up with TLang.
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  static http::Request request(std::string method, std::string body = "", std::string query = "") {
    http::Request req;
    req.method = std::move(method);
    req.path = "/api/v1/captcha/new";
    req.raw_query = std::move(query);
    req.remote_addr = "192.0.2.7:50000";
    req.body = std::move(body);
    if (!req.body.empty()) {
      req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    }
    return req;
  }

  // Failures are sent with HTTP status 200 too; the real code is in error_code in the JSON body.
  // That is why expectFailure also goes through this helper.
  static Value answer(const http::Response& res) {
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.written());
    return Value::parse(res.body);
  }

  static void expectFailure(const http::Response& res, int code, const std::string& message) {
    Value body = answer(res);
    EXPECT_EQ(body["success"], false);
    EXPECT_EQ(body["error_code"], code);
    EXPECT_EQ(body["message"], message);
  }

  App app_{std::make_shared<Config>()};
};

TEST_F(CaptchaApiTest, NewCaptchaAnswersKeyAndImage) {
  http::Request req = request("GET");
  http::Response res;
  apiCaptchaNew(app_, req, res);
  Value body = answer(res);
  ASSERT_EQ(body["success"], true) << res.body;
  EXPECT_EQ(body["message"], "");
  const std::string key = body["data"]["key"];
  const std::string image = body["data"]["image"];
  EXPECT_EQ(key.size(), 32u);
  const std::string prefix = "data:image/png;base64,";
  // rfind with position 0 can match only at the start, so this is a prefix test. It has to hold
  // before the prefix is cut off below.
  ASSERT_EQ(image.rfind(prefix, 0), 0u);
  auto png = crypto::base64Decode(image.substr(prefix.size()));
  ASSERT_TRUE(png.has_value());
  auto decoded = testing::decodePNG(*png);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->height, 48);

  // The code is in the process-wide store under the key.
  std::optional<std::string> code = captchaStore().take(key);
  ASSERT_TRUE(code.has_value());
  // The width follows from the code's length, 120 for four characters and 144 for five, which ties
  // the picture to the stored code.
  EXPECT_EQ(decoded->width, captchaWidth(static_cast<int>(code->size())));
}

TEST_F(CaptchaApiTest, NewCaptchaRefusesOtherMethods) {
  for (const char* method : {"POST", "HEAD", "PUT"}) {
    http::Request req = request(method);
    http::Response res;
    apiCaptchaNew(app_, req, res);
    expectFailure(res, 405, "Method not allowed");
  }
}

TEST_F(CaptchaApiTest, FortyFirstCaptchaInAMinuteIsRefused) {
  // Other tests may have left entries in the shared store, so only the growth is compared.
  const size_t before = captchaStore().size();
  for (int i = 0; i < 40; ++i) {
    http::Request req = request("GET");
    http::Response res;
    apiCaptchaNew(app_, req, res);
    ASSERT_EQ(answer(res)["success"], true) << i;
  }
  http::Request req = request("GET");
  http::Response res;
  apiCaptchaNew(app_, req, res);
  expectFailure(res, 429, TLang("en", "api.t168"));
  // The refused request must not add a captcha: 41 requests leave 40 new entries.
  EXPECT_EQ(captchaStore().size(), before + 40);

  http::Request other = request("GET");
  // The limit is counted per address, so a neighbour is still served.
  other.remote_addr = "192.0.2.8:50000";
  http::Response other_res;
  apiCaptchaNew(app_, other, other_res);
  EXPECT_EQ(answer(other_res)["success"], true);
}

TEST_F(CaptchaApiTest, MessagesComeFromBothLanguagePacks) {
  // A text equal to its key counts as missing. The last comparison catches a pack that merely
  // repeats the other language.
  for (const char* key : {"api.t168", "api.t169", "api.s588"}) {
    EXPECT_NE(TLang("en", key), key);
    EXPECT_NE(TLang("zh-cn", key), key);
    EXPECT_NE(TLang("en", key), TLang("zh-cn", key));
  }
}

TEST_F(CaptchaApiTest, AuthCaptchaPassesOnceFromTheForm) {
  captchaStore().put("auth-key-1", "AB3D");
  http::Request req = request("POST", "captcha_key=auth-key-1&captcha=ab3d");
  http::Response res;
  EXPECT_TRUE(requireAuthCaptcha(res, req));
  // A guard that passes leaves the response untouched, so the handler can write its own answer.
  EXPECT_FALSE(res.written());

  // The first check removed the key, so repeating the same correct form fails.
  http::Request again = request("POST", "captcha_key=auth-key-1&captcha=ab3d");
  http::Response again_res;
  EXPECT_FALSE(requireAuthCaptcha(again_res, again));
  expectFailure(again_res, 400, TLang("en", "api.t169"));
  // The sign-in guard names no field, whereas the content guard reports "captcha".
  EXPECT_FALSE(answer(again_res).contains("field"));
}

TEST_F(CaptchaApiTest, AuthCaptchaAnswersInTheRequestLanguage) {
  // The language comes from the query, while the captcha fields are in the body.
  http::Request req = request("POST", "captcha_key=nope&captcha=ABCD", "lang=zh-cn");
  http::Response res;
  EXPECT_FALSE(requireAuthCaptcha(res, req));
  expectFailure(res, 400, TLang("zh-cn", "api.t169"));
}

TEST_F(CaptchaApiTest, AuthCaptchaFieldSources) {
  struct Case {
    CaptchaFields fields;
    bool in_body;
    bool passes;
  };
  // kFormValue accepts the fields from the body or the query. kPostBodyOnly ignores the query, so
  // only the last case fails.
  for (const Case& c : std::vector<Case>{{CaptchaFields::kFormValue, true, true},
                                         {CaptchaFields::kFormValue, false, true},
                                         {CaptchaFields::kPostBodyOnly, true, true},
                                         {CaptchaFields::kPostBodyOnly, false, false}}) {
    captchaStore().put("source-key", "AB3D");
    const std::string form = "captcha_key=source-key&captcha=AB3D";
    http::Request req = c.in_body ? request("POST", form) : request("POST", "", form);
    http::Response res;
    EXPECT_EQ(requireAuthCaptcha(res, req, c.fields), c.passes)
        << static_cast<int>(c.fields) << " body=" << c.in_body;
    // A refused case may leave its entry behind because the key was never read, so it is cleared
    // here in every case.
    captchaStore().take("source-key");
  }
}

TEST_F(CaptchaApiTest, ContentCaptchaIsOffWithoutTheSetting) {
  // No database: captcha_content reads as its default "0"; the form is not looked at.
  captchaStore().put("content-off", "AB3D");
  http::Request req = request("POST", "captcha_key=content-off&captcha=AB3D");
  http::Response res;
  EXPECT_TRUE(requireContentCaptcha(res, req));
  EXPECT_FALSE(res.written());
  // The code can still be taken, so the guard did not spend it although the answer was right.
  EXPECT_EQ(captchaStore().take("content-off"), "AB3D");
}

TEST_F(CaptchaApiTest, ContentCaptchaFollowsTheSetting) {
  nb::testing::TestDatabase db;
  ASSERT_TRUE(db.ready());
  // RunSQL, Init and UpsertSetting return an error, so false means success. The table name already
  // carries the prefix passed to Init.
  ASSERT_FALSE(db.RunSQL("CREATE TABLE nb_settings (k VARCHAR(64) PRIMARY KEY, v TEXT)"));
  ASSERT_FALSE(db.Init("nb_"));

  struct Case {
    std::string setting;
    bool required;
  };
  // Only the exact text "1" switches the captcha on; a trailing blank or "true" leaves it off.
  for (const Case& c :
       std::vector<Case>{{"1", true}, {"1 ", false}, {"true", false}, {"0", false}}) {
    SCOPED_TRACE("'" + c.setting + "'");
    ASSERT_FALSE(UpsertSetting("captcha_content", c.setting));

    http::Request missing = request("POST", "title=x");
    http::Response missing_res;
    // A form without captcha fields passes exactly when the setting is off.
    EXPECT_EQ(requireContentCaptcha(missing_res, missing), !c.required);
    if (c.required) {
      expectFailure(missing_res, 400, TLang("en", "api.t169"));
      EXPECT_EQ(answer(missing_res)["field"], "captcha");
    }

    captchaStore().put("content-key", "AB3D");
    http::Request solved = request("POST", "captcha_key=content-key&captcha=ab3d");
    http::Response solved_res;
    EXPECT_TRUE(requireContentCaptcha(solved_res, solved));
    EXPECT_FALSE(solved_res.written());
    // With the setting off the guard does not touch the entry, so it is removed before the next
    // round.
    captchaStore().take("content-key");
  }
}

}  // namespace
}  // namespace nb
