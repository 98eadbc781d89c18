// The captcha endpoint and the two guards that demand a solved captcha.
#include "accounts/captcha/captcha.h"
#include "core/app/json_answer.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/client_ip.h"
#include "core/web/rate_limiter.h"
#include "platform/base/log.h"

namespace nb {
namespace {

// Key and answer are read through the same accessor, so one VerifyCaptcha call never mixes a body
// field with one taken through the wider lookup.
bool captchaPasses(const http::Request& req, CaptchaFields fields) {
  if (fields == CaptchaFields::kPostBodyOnly) {
    return VerifyCaptcha(req.PostFormValue("captcha_key"), req.PostFormValue("captcha"));
  }
  return VerifyCaptcha(req.FormValue("captcha_key"), req.FormValue("captcha"));
}

}  // namespace

// The method is checked before the limiter, so a request that is not a GET uses up none of the
// client's allowance, and the limiter comes before NewCaptcha, so a refused client costs no
// drawing.
void apiCaptchaNew(App& app, http::Request& req, http::Response& res) {
  const std::string lang = ResolveLanguage(req);
  if (req.method != "GET") return jsonErr(res, 405, TLang(lang, "api.t055"));

  const RateRule& rule = rate::kCaptcha;
  if (!app.Limit.Allow(rule.key(ClientIP(req)), rule.limit, rule.window)) {
    return jsonErr(res, 429, TLang(lang, "api.t168"));
  }

  Result<NewCaptchaResult> captcha = NewCaptcha();
  if (!captcha) {
    logf("[captcha] new captcha failed: {}", captcha.error().message());
    return jsonErr(res, 500, TLang(lang, "api.s588"));
  }
  jsonOK(res, Value{{"key", captcha->key}, {"image", captcha->image}});
}

// Uses the same rule and client key as apiCaptchaNew, so both draw on one allowance. Null means
// over the limit or a failed captcha, and the caller must cope with it.
Value firstCaptchaData(App& app, const http::Request& req) {
  const RateRule& rule = rate::kCaptcha;
  if (!app.Limit.Allow(rule.key(ClientIP(req)), rule.limit, rule.window)) return nullptr;
  Result<NewCaptchaResult> captcha = NewCaptcha();
  if (!captcha) {
    logf("[captcha] new captcha failed: {}", captcha.error().message());
    return nullptr;
  }
  // Templates write the scheme themselves: a value may never start a URL.
  constexpr std::string_view kPrefix = "data:image/png;base64,";
  // An image without the prefix gives an empty string while the key is still returned;
  // "data:image/png;base64,AAAA" gives "AAAA".
  std::string base64 = captcha->image.starts_with(kPrefix) ? captcha->image.substr(kPrefix.size()) : "";
  return Value{{"key", captcha->key}, {"png_base64", std::move(base64)}};
}

// On false the 400 answer is already written, so the caller must stop there.
bool requireAuthCaptcha(http::Response& res, const http::Request& req, CaptchaFields fields) {
  if (captchaPasses(req, fields)) return true;
  jsonErr(res, 400, TLang(ResolveLanguage(req), "api.t169"));
  return false;
}

bool requireContentCaptcha(http::Response& res, const http::Request& req) {
  // Any value but "1" lets the request through without its captcha fields being read.
  if (GetSetting("captcha_content", "0") != "1") return true;
  if (captchaPasses(req, CaptchaFields::kFormValue)) return true;
  jsonErrField(res, 400, TLang(ResolveLanguage(req), "api.t169"), "captcha");
  return false;
}

}  // namespace nb
