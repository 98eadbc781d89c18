#pragma once
// The privacy notices a site may switch on: footer links to its data-rights and California
// sections and a cookie-consent notice. The vardle product never has them.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

struct ComplianceSettings {
  bool Enabled = false;
  std::string GDPRLink;
  std::string GDPRTitle;
  std::string GDPRBody;
  std::string CCPALink;
  std::string CCPATitle;
  std::string CCPABody;
  std::string CookieTitle;
  std::string CookieBody;

  // Every empty text takes the value of `defaults`; Enabled is kept.
  ComplianceSettings withDefaultsFilled(const ComplianceSettings& defaults) const;
};

// The built-in English texts, switched off.
const ComplianceSettings& defaultComplianceSettings();

// The settings compliance_*: on only when compliance_enabled is exactly "1" once trimmed;
// blank texts read as their defaults. The vardle product gets the defaults, switched off.
ComplianceSettings LoadComplianceSettings();
// The settings as a page in `lang` shows them: a text that is still its built-in default is
// the pack's wording of that default ("compliance.default.<field>"); a text the operator wrote
// is shown as written.
ComplianceSettings LoadComplianceSettingsIn(std::string_view lang);

// The record of a console form: every text trimmed, nothing else changed.
ComplianceSettings ParseComplianceSettingsFromForm(
    bool enabled, std::string_view gdpr_link, std::string_view gdpr_title,
    std::string_view gdpr_body, std::string_view ccpa_link, std::string_view ccpa_title,
    std::string_view ccpa_body, std::string_view cookie_title, std::string_view cookie_body);

// Fills empty texts with the defaults, validates them in field order (the first failure is
// "内容不能为空", "内容过长", "正文不能为空" or "正文过长") and writes the nine settings; a
// failed write stops there. Refused on the vardle product.
Error SaveComplianceSettings(const ComplianceSettings& settings);

// The body without any <section id="data-rights"> or <section id="ccpa"> block, trimmed.
std::string StripCompliancePrivacySections(std::string_view body);
// The data-rights and California sections (titles escaped, bodies as written); "" when off.
std::string BuildCompliancePrivacySectionsHTML(const ComplianceSettings& settings);
// The privacy page body as shown: stored sections with those ids are always removed; the
// generated ones follow the text when the notices are on, in `lang` (as stored when empty).
std::string ApplyComplianceToPrivacyBody(std::string_view body, std::string_view lang = "");

}  // namespace nb
