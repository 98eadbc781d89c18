// The compliance texts and the signed-in administrator's own password.
#include <string>

#include "admin/console/console_detail.h"
#include "body/sanitize/sanitize.h"
#include "core/app/json_answer.h"
#include "core/web/password.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "platform/crypto/bcrypt.h"
#include "site/compliance/compliance.h"

namespace nb::console {

// The feature is switched on only by the exact value "1". The GDPR and CCPA bodies pass through
// SanitizeRichHTML before they become part of the settings, and an error from saving is shown to
// the administrator as a 400.
void apiComplianceSave(App&, http::Request& req, http::Response& res, const Session&) {
  if (IsVardle()) return answerErr(res, req, 403, "admin_site_pages.j004");
  auto text = [&req](const char* name) { return trim(req.FormValue(name)); };
  ComplianceSettings form = ParseComplianceSettingsFromForm(
      req.FormValue("enabled") == "1", text("gdpr_link"), text("gdpr_title"),
      SanitizeRichHTML(text("gdpr_body")), text("ccpa_link"), text("ccpa_title"),
      SanitizeRichHTML(text("ccpa_body")), text("cookie_title"), text("cookie_body"));
  if (Error err = SaveComplianceSettings(form)) return jsonErr(res, 400, err.message());
  jsonOK(res, nullptr, tr(req, "admin_site_pages.j003"));
}

// Form checks come first, then the query, and the costly bcrypt work last. The current password is
// required even though the session is already signed in.
void apiOwnPassword(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string old_password = req.FormValue("old_password");
  const std::string password = req.FormValue("password");
  // Trimming serves only this test for emptiness; the password is verified with its spaces intact.
  if (trimSpace(old_password).empty()) return answerErr(res, req, 400, "api.t020");
  if (password != req.FormValue("password_confirm")) {
    return answerErr(res, req, 400, "admin_admins.s015");
  }
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  auto db = DB();
  if (!db) return answerErr(res, req, 500, "api.server_error");
  auto stored =
      db->GetOnePrepared("SELECT password FROM nb_admins WHERE id = ? LIMIT 1", {admin.UserID});
  if (!stored) return answerErr(res, req, 500, "api.server_error");
  // A null stored value gets the same answer as a wrong password, while a failed query above is a
  // server error.
  if (stored->is_null() || !crypto::bcryptVerify(AsString(*stored), old_password)) {
    return answerErr(res, req, 400, "api.s337");
  }
  // The old password has been verified by now, so equality here means that the new one is the
  // password already in use.
  if (old_password == password) return jsonErr(res, 400, passwordSameError().message());
  Result<std::string> hash = crypto::bcryptHash(password);
  if (!hash) return answerErr(res, req, 500, "api.t021");
  // must_change is cleared because the administrator has chosen this password personally.
  auto changed = db->UpdatePrepared(
      "UPDATE nb_admins SET password = ?, must_change = 0 WHERE id = ?", {*hash, admin.UserID});
  if (!changed) return answerErr(res, req, 500, "api.server_error");
  // Runs only after the update has succeeded. It ends the administrator's sessions, this one
  // included, so the cookie goes too and a new sign-in is needed.
  app.Sess.RevokeUser(kSessionKindAdmin, admin.UserID);
  app.Sess.ClearCookie(res, kSessionKindAdmin);
  jsonOK(res, nullptr, tr(req, "api.t029"));
}

}  // namespace nb::console
