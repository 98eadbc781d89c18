#pragma once
// The privacy notices a site may switch on: footer links to its data-rights and California
// sections and a cookie-consent notice. The vardle product never has them.
#include <string>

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

}  // namespace nb
