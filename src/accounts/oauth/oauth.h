#pragma once
// Single sign-on through one outside OAuth2 / OpenID Connect provider (authorization-code grant
// with PKCE): the two browser routes, the binding endpoints of the member centre and console,
// and the page data that shows the binding.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// GET /oauth/start?intent=login|link&next=…: writes the flow cookies and sends the browser to
// the provider.
void handleOAuthStart(App& app, http::Request& req, http::Response& res);
// GET /oauth/callback?code=…&state=…: signs in (or links) and sends the browser on.
void handleOAuthCallback(App& app, http::Request& req, http::Response& res);
// GET /api/user/oauth/status
void handleAPIUserOAuthStatus(App& app, http::Request& req, http::Response& res);
// POST /api/user/oauth/unlink (CSRF token of the session that names the account)
void handleAPIUserOAuthUnlink(App& app, http::Request& req, http::Response& res);

// Starts a flow with the intent ("link", anything else: "login"); also used by the sign-in page.
void startOAuthAuthorization(App& app, http::Response& res, const http::Request& req,
                             std::string_view intent);

// The account a link flow or the binding endpoints act on: the member session's account, else
// the community account of a verified administrator session, else 0.
int64_t oauthLinkUserID(App& app, const http::Request& req);

// Adds OAuthReady, OAuthLinked, OAuthProvider and, with a request, OAuthBindOk / OAuthErrMsg
// from its oauth_link / oauth_err query values. Nothing happens without page data.
void attachOAuthBindPageData(App& app, Value* data, int64_t user_id, const http::Request* req);

// The translated message of a link flow's error code (unknown codes: the generic failure).
std::string oauthLinkErrMessage(std::string_view lang, std::string_view code);

}  // namespace nb
