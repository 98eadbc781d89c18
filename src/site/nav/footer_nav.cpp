/*
 * Builds the footer links of the site pages and converts them to the JSON list that templates
 * read. Disabled entries are dropped and the order of the loaded navigation is kept. An entry's
 * own label and URL win, and blank ones are filled from its page stem.
 */
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "site/nav/nav.h"
#include "site/pages/public_pages.h"
#include "site/pages/site_pages_custom.h"
#include "site/pages/site_pages_nav.h"

namespace nb {
namespace {

// The key whose text a built-in page falls back to when "footer.link_<stem>" has none.
std::string_view fixedFooterKey(std::string_view stem) {
  if (stem == "about") return "footer.t002";
  if (stem == "terms") return "footer.t003";
  if (stem == "privacy") return "footer.t004";
  return "register.conduct";
}

std::string defaultFooterLabel(const std::string& stem, const std::string& lang) {
  if (IsCustomPublicPageStem(stem)) return CustomPublicPageLabel(stem);
  // A stem that is neither custom nor built in is shown as its own label.
  if (!IsBuiltinPublicPageStem(stem)) return stem;
  const std::string key = "footer.link_" + stem;
  std::string text = trimSpace(TLang(lang, key));
  // An answer equal to the key counts as a missing translation, so the raw key does not appear in
  // the footer.
  if (!text.empty() && text != key) return text;
  return TLang(lang, fixedFooterKey(stem));
}

}  // namespace

std::vector<FooterNavLink> ResolveFooterNavLinks(std::string_view lang) {
  const std::string code = normalizeLang(lang);
  std::vector<FooterNavLink> links;
  for (const SitePageNavItem& item : LoadSitePagesNav()) {
    if (!item.Enabled) continue;
    FooterNavLink link;
    link.Stem = item.Stem;
    link.Label = trimSpace(item.Label);
    if (link.Label.empty()) link.Label = defaultFooterLabel(item.Stem, code);
    link.URL = trimSpace(item.URL);
    if (link.URL.empty()) link.URL = PublicPageRoutePath(item.Stem);
    // Tested after the fallback, so the flag describes the URL actually sent.
    link.External = navIsExternalURL(link.URL);
    links.push_back(std::move(link));
  }
  return links;
}

Value footerNavLinksValue(const std::vector<FooterNavLink>& links) {
  Value list = Value::array();
  for (const FooterNavLink& link : links) {
    list.push_back({{"Stem", link.Stem},
                    {"Label", link.Label},
                    {"URL", link.URL},
                    {"External", link.External}});
  }
  return list;
}

}  // namespace nb
