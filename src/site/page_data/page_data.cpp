// The keys the public site's features add to every page: navigation, the public address,
// custom head and footer code, the sticky announcement strip, theme, compliance notices and logo.
#include <optional>

#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "site/caches/public_caches.h"
#include "site/compliance/compliance.h"
#include "site/custom_html/custom_html.h"
#include "site/logo/logo.h"
#include "site/nav/nav.h"
#include "site/page_data/page_data.h"
#include "site/seo/seo.h"
#include "site/theme/theme.h"

namespace nb {
namespace {

// The stored text goes through its check on each call. When the check returns an error the page
// gets empty markup, not the stored text, so a refused value drops out without failing the page.
Value trustedSetting(const char* key, Result<std::string> (*check)(std::string_view)) {
  const std::string stored = trim(GetSetting(key, ""));
  if (stored.empty()) return tmpl::trustedHTML("");
  Result<std::string> cleaned = check(stored);
  return tmpl::trustedHTML(cleaned ? *cleaned : "");
}

void putSiteKeys(Value& data, const http::Request& req, const std::string& lang) {
  data["NavItems"] = loadPublicNav(lang, req.path);
  data["SiteURL"] = publicBaseURL(req);
  data["CustomHeadHTML"] = trustedSetting("custom_meta_html", SanitizeCustomMetaHTML);
  data["CustomFooterHTML"] = trustedSetting("custom_footer_html", SanitizeCustomFooterHTML);
  std::optional<Row> strip = cachedStickyAnnounce();
  // The key is set even when there is no announcement, as null, so a reader can test it without
  // first checking that it exists.
  data["Strip"] =
      strip ? Value{{"id", AsInt64(Col(*strip, "id"))}, {"title", AsString(Col(*strip, "title"))}}
            : Value(nullptr);
}

void putThemeKeys(Value& data) {
  // The colours, body classes and inline style below all derive from this resolved id, not from
  // the raw setting, so they cannot describe different themes.
  const std::string theme = resolveThemeID(GetSetting("ui_theme", std::string(kDefaultUITheme)));
  const ThemeColors colors = uiThemeColors(theme);
  data["UITheme"] = theme;
  data["ThemeClass"] = ThemeBodyClasses(theme, colors.Ink, colors.Accent, colors.Bg);
  data["ThemeColors"] = themeColorsPageValue(colors);
  data["ThemeStyle"] = tmpl::trustedCSS(ThemeInlineStyle(colors.Ink, colors.Accent, colors.Bg));
  data["ThemeColorMeta"] = isDarkColor(colors.Bg) ? colors.Bg : colors.Accent;
}

void putComplianceKeys(Value& data, const std::string& lang) {
  // These keys are set before the early return so that they exist on each page. The links and
  // consent texts further down are absent when IsVardle() holds, so test the flags before reading
  // them.
  data["ShowComplianceFooter"] = false;
  data["ShowCookieConsent"] = false;
  data["FooterNavLinks"] = footerNavLinksValue(ResolveFooterNavLinks(lang));
  if (IsVardle()) return;
  const ComplianceSettings compliance = LoadComplianceSettingsIn(lang);
  data["ShowComplianceFooter"] = compliance.Enabled;
  data["ShowCookieConsent"] = compliance.Enabled;
  data["ComplianceGDPRLink"] = compliance.GDPRLink;
  data["ComplianceCCPALink"] = compliance.CCPALink;
  data["CookieConsentTitle"] = compliance.CookieTitle;
  data["CookieConsentBody"] = compliance.CookieBody;
}

// The language is resolved once and handed on, so the navigation titles and the compliance texts
// of one page agree.
void addSitePageData(App&, const http::Request& req, Value& data) {
  const std::string lang = ResolveLanguage(req);
  putSiteKeys(data, req, lang);
  putThemeKeys(data);
  putComplianceKeys(data, lang);
  injectLogoData(data);
}

}  // namespace

void installSitePageData() { setSitePageData(&addSitePageData); }

}  // namespace nb
