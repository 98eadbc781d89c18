/*
 * Gives the account handlers one way to answer in the visitor's language, to ask which local
 * sign-in features have given way to single sign-on, and to record what administrators do. A
 * language key goes through tr into the JSON helpers. The audit sink is the state kept here:
 * setAdminAudit stores it and auditAdmin reads it, both under audit_mu, and an act that arrives
 * before a sink is set is dropped.
 */
#include "accounts/auth/auth_common.h"

#include <mutex>
#include <utility>

#include "accounts/auth/auth.h"
#include "core/app/json_answer.h"
#include "core/config/config.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/client_ip.h"
#include "core/web/text.h"

namespace nb {
namespace {

std::mutex audit_mu;
// The sink is built on first use, so setAdminAudit does not depend on the start-up order of
// globals. The reference is to the shared object itself: hold audit_mu while using it.
AdminAuditFn& auditSink() {
  static AdminAuditFn sink;
  return sink;
}

}  // namespace

void setAdminAudit(AdminAuditFn audit) {
  std::lock_guard<std::mutex> lock(audit_mu);
  auditSink() = std::move(audit);
}

bool adminCookieSecure(const App& app, const http::Request& req) {
  return SecureCookiesFor(app.Cfg && app.Cfg->App.CookieSecure, req);
}

namespace detail {

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

void answerErr(http::Response& res, const http::Request& req, int code, std::string_view key) {
  jsonErr(res, code, tr(req, key));
}

void answerOK(http::Response& res, const http::Request& req, std::string_view key) {
  jsonOK(res, nullptr, tr(req, key));
}

bool ssoReady(const App& app) { return app.Cfg && config::OAuth2Ready(*app.Cfg).has_value(); }

bool localLoginOff(const App& app) {
  if (!app.Cfg) return false;
  const auto ready = config::OAuth2Ready(*app.Cfg);
  // The switch counts only while single sign-on is ready; with an incomplete setup password
  // sign-in stays on, so members are not locked out.
  return ready && config::DisableLocalLoginEffective(ready);
}

bool localRegisterOff(const App& app) {
  if (!app.Cfg) return false;
  const auto ready = config::OAuth2Ready(*app.Cfg);
  return ready && config::DisableLocalRegisterEffective(ready);
}

bool cookieSecure(const App& app, const http::Request& req) { return adminCookieSecure(app, req); }

std::string clientAddress(App& app, const http::Request& req) { return clientKey(app, req); }

void auditAdmin(const http::Request& req, const std::string& username, const std::string& act) {
  AdminAuditFn sink;
  {
    std::lock_guard<std::mutex> lock(audit_mu);
    // Copied under the lock and called after it is released, so a slow sink does not block other
    // requests and one that calls setAdminAudit does not deadlock.
    sink = auditSink();
  }
  if (sink) sink(req, username, act);
}

}  // namespace detail
}  // namespace nb
