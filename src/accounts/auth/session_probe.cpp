// The session probe page scripts poll, and sign-out.
#include <algorithm>
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/auth/auth_common.h"
#include "core/app/json_answer.h"
#include "core/config/config.h"
#include "core/guards/admin_identity.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"

namespace nb {
namespace {

// Seconds until the console session times out. With a limit of 1800, a session last seen 600
// seconds ago gives 1200, and one seen 2000 seconds ago gives 0 instead of -200.
int64_t idleLeft(const Session& session) {
  const int64_t limit = effectiveAdminIdleSeconds();
  // Without a recorded last visit the full limit is reported.
  if (session.LastSeen <= 0) return limit;
  return std::max<int64_t>(0, limit - (now() - session.LastSeen));
}

// A session must be found and also pass verifyAdminSession; otherwise the page gets the signed-out
// answer with an empty CSRF token.
Value adminProbe(App& app, const http::Request& req, http::Response& res) {
  const SessionPtr session = app.Sess.FromRequest(req, kSessionKindAdmin);
  if (!session || !verifyAdminSession(app, session.get())) {
    const auto cookie = req.cookie(sessionCookieName(kSessionKindAdmin));
    // The cookie is cleared only when the browser sent a non-empty one, so a visitor without it
    // gets no needless header.
    if (cookie && !cookie->empty()) app.Sess.ClearCookie(res, kSessionKindAdmin);
    return Value{{"logged_in", false}, {"csrf", ""}, {"kind", "admin"}};
  }
  return Value{{"logged_in", true},
               {"csrf", session->CSRF},
               {"username", session->Username},
               {"idle_left", idleLeft(*session)},
               {"kind", "admin"}};
}

Value memberProbe(App& app, const http::Request& req) {
  const SessionPtr session = app.Sess.FromRequest(req, kSessionKindUser);
  if (!session) return Value{{"logged_in", false}, {"csrf", ""}};
  return Value{{"logged_in", true},
               {"csrf", session->CSRF},
               {"username", session->Username},
               {"user_id", session->UserID}};
}

// Where the browser goes to end the identity provider's session too, or "".
std::string providerLogoutRedirect(const App& app, const http::Request& req) {
  // A missing configuration, a provider that is not ready or a blank logout address all give "",
  // and apiLogout then answers without a redirect.
  if (!app.Cfg) return "";
  const auto ready = config::OAuth2Ready(*app.Cfg);
  if (!ready) return "";
  const std::string logout_url = trimSpace(ready->LogoutURL);
  if (logout_url.empty()) return "";
  // An address that already has a query, such as one ending in "?a=1", is continued with "&";
  // otherwise "?" starts the query.
  const char* joiner = logout_url.find('?') == std::string::npos ? "?" : "&";
  return logout_url + joiner +
         "post_logout_redirect_uri=" + detail::queryEscape(absoluteSiteOrigin(req) + "/");
}

}  // namespace

void apiSession(App& app, http::Request& req, http::Response& res) {
  // HEAD is GET without the body (RFC 9110): the same answer, so the same Content-Length.
  if (req.method != "GET" && req.method != "HEAD") {
    return detail::answerErr(res, req, 405, "api.t055");
  }
  // A kind other than the admin one, or none, is answered with the member probe.
  const bool admin = trimSpace(req.queryValue("kind")) == kSessionKindAdmin;
  Value data = admin ? adminProbe(app, req, res) : memberProbe(app, req);
  jsonOK(res, data);
}

// A CSRF token is required when a live session is found. Without one there is nothing to delete,
// so a repeated sign-out still succeeds.
void apiLogout(App& app, http::Request& req, http::Response& res) {
  const std::string kind(req.FormValue("kind") == kSessionKindAdmin ? kSessionKindAdmin
                                                                    : kSessionKindUser);
  if (const SessionPtr session = app.Sess.FromRequest(req, kind)) {
    if (!checkCSRF(app, req, session.get())) return detail::answerErr(res, req, 403, "api.t002");
    if (kind == kSessionKindAdmin) detail::auditAdmin(req, session->Username, "logout");
    app.Sess.Delete(session->ID);
  }
  // Runs even when no session was found, so a cookie left from an expired session goes too.
  app.Sess.ClearCookie(res, kind);
  // Only a member sign-out can lead on to the identity provider; a console sign-out gets the plain
  // answer.
  const std::string redirect = kind == kSessionKindUser ? providerLogoutRedirect(app, req) : "";
  if (!redirect.empty()) {
    return jsonOK(res, Value{{"redirect", redirect}}, detail::tr(req, "api.s581"));
  }
  detail::answerOK(res, req, "api.s581");
}

}  // namespace nb
