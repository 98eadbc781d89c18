#pragma once
// Helpers shared by the handlers of this folder.
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::detail {

// The key's text in the request's language.
std::string tr(const http::Request& req, std::string_view key);
// jsonErr with the key's text in the request's language.
void answerErr(http::Response& res, const http::Request& req, int code, std::string_view key);
// jsonOK without data and with the key's text in the request's language.
void answerOK(http::Response& res, const http::Request& req, std::string_view key);

// Single sign-on is ready (configured and enabled).
bool ssoReady(const App& app);
// Password sign-in / self-registration is switched off in favour of single sign-on.
bool localLoginOff(const App& app);
bool localRegisterOff(const App& app);
bool cookieSecure(const App& app, const http::Request& req);

// The client address as the rate limiter and the member rows record it.
std::string clientAddress(App& app, const http::Request& req);

// Writes one line to the console audit trail.
void auditAdmin(const http::Request& req, const std::string& username, const std::string& act);

}  // namespace nb::detail
