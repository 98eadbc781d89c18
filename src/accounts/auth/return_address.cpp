// Return addresses after sign-in, the site's own origin, and single-sign-on failure texts.
#include <string>
#include <string_view>

#include "accounts/auth/auth.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"

namespace nb {
namespace {

// Browsers drop tabs and line breaks and read "\" as "/", so any of them inside a path could
// turn it into a scheme-relative address.
bool unsafeRedirectByte(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; }

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return toLower(a) == toLower(b);
}

}  // namespace

std::string safeRedirect(std::string_view target) {
  const std::string text = trimSpace(target);
  if (text.empty() || text[0] != '/') return "";
  if (text.size() > 1 && text[1] == '/') return "";
  for (unsigned char c : text) {
    if (unsafeRedirectByte(c)) return "";
  }
  return text;
}

std::string absoluteSiteOrigin(const http::Request& req) {
  const bool https = req.tls || equalsIgnoringASCIICase(req.header("X-Forwarded-Proto"), "https");
  std::string host = trimSpace(req.header("Host"));
  if (host.empty()) host = "127.0.0.1:8383";
  return std::string(https ? "https" : "http") + "://" + host;
}

std::string oauthLoginErrMessage(const http::Request& req, std::string_view code) {
  const std::string trimmed = trimSpace(code);
  const char* key = nullptr;
  if (trimmed == "oauth_state") key = "login.oauth_err_state";
  if (trimmed == "oauth_denied") key = "login.oauth_err_denied";
  if (trimmed == "oauth_failed") key = "login.oauth_err_failed";
  if (!key) return "";
  return TLang(ResolveLanguage(req), key);
}

}  // namespace nb
