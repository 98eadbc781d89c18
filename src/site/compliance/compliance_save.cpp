// Validating and storing the privacy notice settings from the console.
#include <string>
#include <vector>

#include "core/db/settings.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "site/compliance/compliance.h"

namespace nb {
namespace {

// One text field: its settings key, its limit, and whether the limit counts bytes (section
// bodies) or characters.
struct ComplianceTextField {
  // A pointer to member lets one table serve validation and writing: `filled.*field.member` picks
  // the text out of whichever settings object is at hand.
  std::string ComplianceSettings::*member;
  const char* key;
  size_t max_length;
  bool is_body;
};

// In field order: validation and writing both follow it.
const std::vector<ComplianceTextField>& complianceTextFields() {
  static const std::vector<ComplianceTextField> fields = {
      {&ComplianceSettings::GDPRLink, "compliance_gdpr_link", 80, false},
      {&ComplianceSettings::GDPRTitle, "compliance_gdpr_title", 120, false},
      {&ComplianceSettings::GDPRBody, "compliance_gdpr_body", 32768, true},
      {&ComplianceSettings::CCPALink, "compliance_ccpa_link", 80, false},
      {&ComplianceSettings::CCPATitle, "compliance_ccpa_title", 120, false},
      {&ComplianceSettings::CCPABody, "compliance_ccpa_body", 32768, true},
      {&ComplianceSettings::CookieTitle, "compliance_cookie_title", 120, false},
      {&ComplianceSettings::CookieBody, "compliance_cookie_body", 960, false},
  };
  return fields;
}

Error complianceError(const char* message) { return Error(message); }

// Limits apply to a trimmed copy, and value itself is left as it is. A title of 120 three-byte
// characters passes although it takes 360 bytes, while a section body of 32768 bytes holds at most
// 10922 of them.
Error validateComplianceText(const ComplianceTextField& field, const std::string& value) {
  const std::string trimmed = trimSpace(value);
  if (field.is_body) {
    if (trimmed.empty()) return complianceError("正文不能为空");
    if (trimmed.size() > field.max_length) return complianceError("正文过长");
    return {};
  }
  if (trimmed.empty()) return complianceError("内容不能为空");
  if (utf8Length(trimmed) > field.max_length) return complianceError("内容过长");
  return {};
}

}  // namespace

ComplianceSettings ParseComplianceSettingsFromForm(
    bool enabled, std::string_view gdpr_link, std::string_view gdpr_title,
    std::string_view gdpr_body, std::string_view ccpa_link, std::string_view ccpa_title,
    std::string_view ccpa_body, std::string_view cookie_title, std::string_view cookie_body) {
  // The values are matched to the fields by position, so this order must follow the declaration of
  // ComplianceSettings. The eight texts share one type, and the compiler would accept two of them
  // swapped.
  return {enabled,
          trimSpace(gdpr_link),
          trimSpace(gdpr_title),
          trimSpace(gdpr_body),
          trimSpace(ccpa_link),
          trimSpace(ccpa_title),
          trimSpace(ccpa_body),
          trimSpace(cookie_title),
          trimSpace(cookie_body)};
}

Error SaveComplianceSettings(const ComplianceSettings& settings) {
  if (IsVardle()) return Error("intl compliance is not available on this edition");
  // Filling comes before validation, so a text left empty is checked and stored as its default
  // instead of being refused.
  const ComplianceSettings filled = settings.withDefaultsFilled(defaultComplianceSettings());
  // All eight texts are checked before the first write, so a refused text leaves every stored
  // setting as it was.
  for (const ComplianceTextField& field : complianceTextFields()) {
    if (Error err = validateComplianceText(field, filled.*field.member)) return err;
  }
  // The switch is written first and the texts follow in table order; when one write fails, those
  // before it have already been made.
  if (Error err = UpsertSetting("compliance_enabled", filled.Enabled ? "1" : "0")) return err;
  for (const ComplianceTextField& field : complianceTextFields()) {
    if (Error err = UpsertSetting(field.key, filled.*field.member)) return err;
  }
  return {};
}

}  // namespace nb
