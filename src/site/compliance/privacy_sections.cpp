// The data-rights and California sections of the privacy page.
#include <re2/re2.h>

#include <string>

#include "core/web/product.h"
#include "core/web/text.h"
#include "site/compliance/compliance.h"

namespace nb {
namespace {

// A <section> start tag whose id is the given value in either quote, through the first
// following </section>.
const RE2& dataRightsSectionPattern() {
  // Compiled on the first call and kept for later ones. The \s before id keeps a name such as
  // data-id from counting as the id.
  static const RE2 pattern(
      R"re((?is)<section\b[^>]*\sid\s*=\s*(?:"data-rights"|'data-rights')[^>]*>.*?</section>)re");
  return pattern;
}

const RE2& ccpaSectionPattern() {
  static const RE2 pattern(
      R"re((?is)<section\b[^>]*\sid\s*=\s*(?:"ccpa"|'ccpa')[^>]*>.*?</section>)re");
  return pattern;
}

// The title is escaped as plain text, while the body is markup and is only trimmed. The start tag
// has the shape the two patterns above look for, so sections written here can be stripped again.
std::string sectionHTML(std::string_view id, std::string_view title, std::string_view body) {
  std::string html = "<section id=\"";
  html += id;
  html += "\"><h2>";
  html += htmlEscape(trimSpace(title));
  html += "</h2>";
  html += trimSpace(body);
  html += "</section>";
  return html;
}

}  // namespace

// Removes repeated copies too, and trims so that a body of nothing but these sections comes back
// empty.
std::string StripCompliancePrivacySections(std::string_view body) {
  std::string stripped(body);
  RE2::GlobalReplace(&stripped, dataRightsSectionPattern(), "");
  RE2::GlobalReplace(&stripped, ccpaSectionPattern(), "");
  return trimSpace(stripped);
}

std::string BuildCompliancePrivacySectionsHTML(const ComplianceSettings& settings) {
  if (!settings.Enabled) return "";
  return sectionHTML("data-rights", settings.GDPRTitle, settings.GDPRBody) +
         sectionHTML("ccpa", settings.CCPATitle, settings.CCPABody);
}

// Old sections go first, even when none are added afterwards, so applying this to its own output
// does not double them.
std::string ApplyComplianceToPrivacyBody(std::string_view body, std::string_view lang) {
  std::string stripped = StripCompliancePrivacySections(body);
  if (IsVardle()) return stripped;
  const ComplianceSettings settings =
      lang.empty() ? LoadComplianceSettings() : LoadComplianceSettingsIn(lang);
  if (!settings.Enabled) return stripped;
  const std::string sections = BuildCompliancePrivacySectionsHTML(settings);
  // Spares a body without other content the leading line break.
  if (stripped.empty()) return sections;
  return stripped + "\n" + sections;
}

}  // namespace nb
