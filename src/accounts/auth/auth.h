#pragma once
// Local accounts: sign-in and sign-out for members and the console, the session probe,
// registration, password reset by link file, and password change.
#include <functional>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// The trimmed text when it is a same-site path ("/" not followed by "/" or "\", and no control
// character, backslash or white space anywhere), else "".
std::string safeRedirect(std::string_view target);

// "http(s)://" and the request's Host (127.0.0.1:8383 when it has none).
std::string absoluteSiteOrigin(const http::Request& req);

// The sign-in page's text for a failed single-sign-on code, or "" for any other code.
std::string oauthLoginErrMessage(const http::Request& req, std::string_view code);

// 3 to 24 bytes of Unicode letters, decimal digits and "_" (the caller trims); up to three
// combining marks may follow a letter and count with it.
bool validUsername(std::string_view name);

// Why validUsername refuses a name: too short, too long, a character it may not hold (the
// first one, `character`), or bytes that are not UTF-8.
enum class UsernameFault { kNone, kTooShort, kTooLong, kCharacter, kNotText };
struct UsernameFinding {
  UsernameFault fault = UsernameFault::kNone;
  char32_t character = 0;
};
UsernameFinding findUsernameFault(std::string_view name);

// The refusal of a user name in `lang`, "" when validUsername accepts it: that it is too long,
// or which character it may not hold; the general rule (`rule_key`) for anything else.
std::string usernameRefusal(std::string_view lang, std::string_view name,
                            std::string_view rule_key);
// One plain address (local@domain, no display name or comments), 1 to 128 bytes, with a ".".
bool validEmail(std::string_view text);

// GET /login (kind "user"): the sign-in page, or straight to single sign-on when password
// sign-in is off and there is no error to show.
void pageLogin(App& app, http::Request& req, http::Response& res, std::string_view kind);
// GET /register
void pageRegister(App& app, http::Request& req, http::Response& res);
// GET /reset (also the target of reset links, with query "token").
void pageReset(App& app, http::Request& req, http::Response& res);

// POST /api/v1/login and /api/v1/admin/login (the console variant when the path holds
// "/admin/").
void apiLogin(App& app, http::Request& req, http::Response& res);
// POST /api/v1/logout
void apiLogout(App& app, http::Request& req, http::Response& res);
// GET /api/v1/session
void apiSession(App& app, http::Request& req, http::Response& res);
// POST /api/v1/register/check
void apiRegisterCheck(App& app, http::Request& req, http::Response& res);
// POST /api/v1/register
void apiRegister(App& app, http::Request& req, http::Response& res);
// POST /api/v1/reset
void apiReset(App& app, http::Request& req, http::Response& res);
// POST /api/v1/reset/confirm
void apiResetConfirm(App& app, http::Request& req, http::Response& res);
// POST /api/v1/password
void apiPassword(App& app, http::Request& req, http::Response& res);

// Session cookies are Secure when the configuration asks for it or the request came over TLS
// (directly, or through a trusted proxy that says so): the same rule as every other cookie.
bool adminCookieSecure(const App& app, const http::Request& req);

// The console audit trail the sign-in and sign-out of administrators write to: the request,
// the typed user name and the act ("login_failed", "login_success", "logout"). The composition
// root connects it to the console's audit log; until then nothing is written.
using AdminAuditFn = std::function<void(const http::Request& req, const std::string& username,
                                        const std::string& act)>;
void setAdminAudit(AdminAuditFn audit);

// Where reset links are written (relative to the working directory).
inline constexpr const char* kResetLinkDir = "cache/mail_log";

}  // namespace nb
