// The sign-in, registration and password-reset pages.
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/auth/auth_common.h"
#include "accounts/captcha/captcha.h"
#include "core/db/settings.h"
#include "core/render/render.h"
#include "core/web/url_parts.h"

namespace nb {
namespace {

constexpr const char* kOAuthStart = "/oauth/start";

// The target is escaped because it becomes a query value itself: in "/a?b=1&c=2" a bare "&c=2"
// would be read as a second parameter of the start address.
std::string oauthStartURL(const std::string& next) {
  if (next.empty()) return kOAuthStart;
  return std::string(kOAuthStart) + "?next=" + detail::queryEscape(next);
}

Value pageData(App& app, const http::Request& req, const char* title_key) {
  Value data = baseData(app, req);
  data["PageTitle"] = detail::tr(req, title_key);
  data["NoIndex"] = true;
  return data;
}

}  // namespace

void pageLogin(App& app, http::Request& req, http::Response& res, std::string_view kind) {
  // An off-site target becomes "" here, before it reaches either the redirect or the page.
  const std::string next = safeRedirect(req.queryValue("next"));
  // The query carries a code, not a text. An unknown code gives "", so it counts as no error and
  // does not stop the redirect below.
  const std::string oauth_err = oauthLoginErrMessage(req, req.queryValue("err"));
  const bool sso_only = detail::localLoginOff(app);
  // With password sign-in off there is nothing to show but an error: go straight to the
  // identity provider.
  if (sso_only && oauth_err.empty()) return res.redirect(oauthStartURL(next));

  Value data = pageData(app, req, "page.login");
  data["Kind"] = std::string(kind);
  data["Next"] = next;
  if (!oauth_err.empty()) data["OAuthErr"] = oauth_err;
  // Three cases: single sign-on alone, reached only with an error to show; both ways side by side;
  // and password only, which sets neither the flags nor the start address.
  if (sso_only) {
    data["SSOLoginOnly"] = true;
    data["OAuthStartURL"] = oauthStartURL(next);
  } else if (detail::ssoReady(app)) {
    data["OAuthHybrid"] = true;
    data["OAuthStartURL"] = oauthStartURL(next);
  }
  // The captcha belongs to the password form, so it is left out when that form is off.
  if (!sso_only) data["Captcha"] = firstCaptchaData(app, req);
  render(app, req, res, "template/default/public/login.html", std::move(data));
}

void pageRegister(App& app, http::Request& req, http::Response& res) {
  Value data = pageData(app, req, "page.register");
  // Registration needs both the setting "1" and local registration not switched off; a missing
  // setting reads as "" and keeps it closed.
  data["RegisterOpen"] = GetSetting("register_open", "") == "1" && !detail::localRegisterOff(app);
  if (detail::ssoReady(app)) {
    data["OAuthHybrid"] = true;
    data["OAuthStartURL"] = kOAuthStart;
  }
  const std::string oauth_err = oauthLoginErrMessage(req, req.queryValue("err"));
  if (!oauth_err.empty()) data["OAuthErr"] = oauth_err;
  // Reads the combined result back, so the captcha cannot disagree with the form.
  if (data["RegisterOpen"].get<bool>()) data["Captcha"] = firstCaptchaData(app, req);
  render(app, req, res, "template/default/public/register.html", std::move(data));
}

void pageReset(App& app, http::Request& req, http::Response& res) {
  Value data = pageData(app, req, "page.reset");
  // Without a configuration this is false.
  data["Debug"] = app.Cfg && app.Cfg->App.Debug();
  // The token is passed on unchecked: a used or expired one still opens the page and is refused by
  // apiResetConfirm.
  data["Token"] = req.queryValue("token");
  data["Captcha"] = firstCaptchaData(app, req);
  render(app, req, res, "template/default/public/reset.html", std::move(data));
}

}  // namespace nb
