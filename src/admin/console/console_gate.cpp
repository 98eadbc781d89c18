// The checks every console request shares: the token, the pending password change and the
// cookie's Secure flag.
#include "admin/console/console.h"
#include "admin/console/console_detail.h"
#include "core/app/json_answer.h"
#include "core/i18n/i18n.h"
#include "core/session/csrf_mask.h"
#include "core/web/text.h"

namespace nb::console {
namespace {

// Supplies the token and password-change checks for console requests, along with the translated
// error answers. consoleCSRFOK looks for a token in the header, then the form, then through
// jsonBodyToken, and compares the first one found with the session's. consolePasswordChangePending
// goes from the request to its session, then to the administrator's row and its must_change flag.
std::string jsonBodyToken(const http::Request& req) {
  // A prefix test, so "application/json; charset=utf-8" passes too.
  if (toLower(req.header("Content-Type")).rfind("application/json", 0) != 0) return "";
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so yields an empty token.
  Value body = Value::parse(req.body, nullptr, false);
  if (!body.is_object()) return "";
  auto it = body.find("_csrf");
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

void answerErr(http::Response& res, const http::Request& req, int code, std::string_view key) {
  jsonErr(res, code, tr(req, key));
}

bool consoleCSRFOK(const http::Request& req, const Session& session) {
  std::string token = trimSpace(req.header("X-CSRF-Token"));
  if (token.empty()) token = trimSpace(req.PostFormValue("_csrf"));
  // The body is parsed as JSON only when the header and the form gave nothing.
  if (token.empty()) token = trimSpace(jsonBodyToken(req));
  return csrfTokenMatches(token, session.CSRF);
}

std::optional<Row> readAdminRow(int64_t admin_id) {
  auto db = DB();
  if (!db || admin_id <= 0) return std::nullopt;
  auto row = db->GetRowPrepared(
      "SELECT a.id, a.username, a.must_change, u.avatar FROM nb_admins a "
      "LEFT JOIN nb_users u ON u.id = a.user_id WHERE a.id = ? LIMIT 1",
      {admin_id});
  // A failed query and a missing row look the same to the caller.
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

bool mustChangePassword(const std::optional<Row>& admin_row) {
  return admin_row && AsInt64(Col(*admin_row, "must_change")) == 1;
}


}  // namespace nb::console

namespace nb {

bool consolePasswordChangePending(App& app, const http::Request& req) {
  SessionPtr session = app.Sess.FromRequest(req, kSessionKindAdmin);
  return session && console::mustChangePassword(console::readAdminRow(session->UserID));
}

}  // namespace nb
