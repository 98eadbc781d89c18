/*
 * Reads the stored privacy notice texts and settles which wording a page gets. A load trims each
 * setting, then fills whatever is empty from one built-in set of English texts. The variant for a
 * language starts from that result and swaps in the pack's wording wherever a text still equals
 * its built-in one. That same built-in set therefore serves as fallback, as the mark of an
 * unedited text, and as the filling used when settings are saved.
 */
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "site/compliance/compliance.h"

namespace nb {
namespace {

// Only a text of length zero is replaced; one made of spaces counts as filled, so callers trim
// first where blanks should take the default.
void fillIfEmpty(std::string& text, const std::string& fallback) {
  if (text.empty()) text = fallback;
}

std::string trimmedSetting(const char* key, const std::string& fallback) {
  return trimSpace(GetSetting(key, fallback));
}

// A text that is still the built-in `fallback` becomes the pack's wording of it.
void wordDefault(std::string& text, const std::string& fallback, std::string_view lang,
                 std::string_view field) {
  // The test is on the text alone, not on whether a setting is stored. Saving writes filled-in
  // defaults to the settings, and those must still be worded per language.
  if (text != fallback) return;
  const std::string key = "compliance.default." + std::string(field);
  std::string worded = TLang(lang, key);
  // A result equal to the key, or a blank one, is not taken as a wording, and the English text
  // stays.
  if (worded != key && !trimSpace(worded).empty()) text = std::move(worded);
}

}  // namespace

ComplianceSettings ComplianceSettings::withDefaultsFilled(
    const ComplianceSettings& defaults) const {
  ComplianceSettings filled = *this;
  fillIfEmpty(filled.GDPRLink, defaults.GDPRLink);
  fillIfEmpty(filled.GDPRTitle, defaults.GDPRTitle);
  fillIfEmpty(filled.GDPRBody, defaults.GDPRBody);
  fillIfEmpty(filled.CCPALink, defaults.CCPALink);
  fillIfEmpty(filled.CCPATitle, defaults.CCPATitle);
  fillIfEmpty(filled.CCPABody, defaults.CCPABody);
  fillIfEmpty(filled.CookieTitle, defaults.CookieTitle);
  fillIfEmpty(filled.CookieBody, defaults.CookieBody);
  return filled;
}

const ComplianceSettings& defaultComplianceSettings() {
  // Saved settings may hold copies of these texts. After an edit here, a stored copy of the former
  // text no longer equals the default, so it is shown as written in every language.
  static const ComplianceSettings defaults = {
      false,
      "Data rights & GDPR",
      "Your rights (GDPR)",
      "<p>You may access or update your profile data. Contact the site operator to request "
      "account deletion where applicable law allows.</p>",
      "California privacy (CCPA)",
      "California privacy (CCPA)",
      "<p>We do not sell personal information. California residents may contact us to exercise "
      "applicable rights.</p>",
      "Cookies & privacy",
      "We use cookies for login, security, and essential features. You can accept all or use "
      "only necessary cookies.",
  };
  return defaults;
}

ComplianceSettings LoadComplianceSettings() {
  const ComplianceSettings& defaults = defaultComplianceSettings();
  if (IsVardle()) return defaults;
  ComplianceSettings loaded;
  // " 1 " switches the notices on; "true", "01" or an empty value leaves them off.
  loaded.Enabled = trimSpace(GetSettingRaw("compliance_enabled")) == "1";
  loaded.GDPRLink = trimmedSetting("compliance_gdpr_link", defaults.GDPRLink);
  loaded.GDPRTitle = trimmedSetting("compliance_gdpr_title", defaults.GDPRTitle);
  loaded.GDPRBody = trimmedSetting("compliance_gdpr_body", defaults.GDPRBody);
  loaded.CCPALink = trimmedSetting("compliance_ccpa_link", defaults.CCPALink);
  loaded.CCPATitle = trimmedSetting("compliance_ccpa_title", defaults.CCPATitle);
  loaded.CCPABody = trimmedSetting("compliance_ccpa_body", defaults.CCPABody);
  loaded.CookieTitle = trimmedSetting("compliance_cookie_title", defaults.CookieTitle);
  loaded.CookieBody = trimmedSetting("compliance_cookie_body", defaults.CookieBody);
  // Trimming can leave a stored blank text empty, so the defaults are filled in once more at the
  // end.
  return loaded.withDefaultsFilled(defaults);
}

ComplianceSettings LoadComplianceSettingsIn(std::string_view lang) {
  const ComplianceSettings& defaults = defaultComplianceSettings();
  ComplianceSettings shown = LoadComplianceSettings();
  // The last argument completes the pack key, here "compliance.default.gdpr_link", so each name
  // must match the key in the language packs.
  wordDefault(shown.GDPRLink, defaults.GDPRLink, lang, "gdpr_link");
  wordDefault(shown.GDPRTitle, defaults.GDPRTitle, lang, "gdpr_title");
  wordDefault(shown.GDPRBody, defaults.GDPRBody, lang, "gdpr_body");
  wordDefault(shown.CCPALink, defaults.CCPALink, lang, "ccpa_link");
  wordDefault(shown.CCPATitle, defaults.CCPATitle, lang, "ccpa_title");
  wordDefault(shown.CCPABody, defaults.CCPABody, lang, "ccpa_body");
  wordDefault(shown.CookieTitle, defaults.CookieTitle, lang, "cookie_title");
  wordDefault(shown.CookieBody, defaults.CookieBody, lang, "cookie_body");
  return shown;
}

}  // namespace nb
