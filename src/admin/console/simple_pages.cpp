// The console pages that only show settings or a form: settings, own password, agreement, share bar.
#include "admin/console/console_detail.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/agreement.h"
#include "core/web/product.h"
#include "platform/tmpl/template.h"
#include "site/compliance/compliance.h"
#include "site/thread/body_headings.h"
#include "site/thread/share_bar.h"

namespace nb::console {
namespace {

// Fills the template data for four console pages and renders each one. The settings page needs the
// most work: putSettingKeys copies stored values, with fallbacks for unset ones, and the page then
// adds placeholder texts in the visitor's language. The agreement page loads a document and turns
// a load failure into an error message on the page. Each handler moves its data into render, so
// every key has to be set before that call.
struct DescPlaceholder {
  const char* data_key;
  // The key under which the template finds the finished text.
  const char* translation_key;
  // Used when the key has no translation and IsVardle() is true; default_text serves the other
  // case.
  const char* vardle_text;
  const char* default_text;
};

constexpr DescPlaceholder kDescPlaceholders[] = {
    {"PageDescHomePlaceholder", "page_desc.home_logged",
     "去「发现」订阅板块后，这里会变成你的关注动态。当前上方为站点精选，下方为全站热门。",
     "Subscribe to boards in Discover to personalize this feed. Guests see Featured above "
     "Popular."},
    {"PageDescPopularPlaceholder", "page_desc.popular", "全站公开热门，不受个人订阅影响。",
     "The site's most popular public posts—not shaped by your subscriptions."},
    {"PageDescLatestPlaceholder", "page_desc.latest", "全站公开帖按发布时间从新到旧排列。",
     "All public posts, newest first."},
    {"PageDescDiscoverPlaceholder", "page_desc.discover",
     "按站点分类浏览，订阅后推荐流会合成你的信息流。",
     "Explore boards by category and subscribe to shape your home feed."},
    {"PageDescCategoryPlaceholder", "page_desc.category",
     "按分类浏览板块与话题；也可从「发现」查看全部板块。",
     "Browse boards and topics by category, or open Discover for everything."},
};

// The second argument of GetSetting is the fallback shown for an unset value. Several repeat what
// the save action stores for unusable input, such as "hot" and "60", so change both together.
void putSettingKeys(App& app, Value& data) {
  data["RegisterOpen"] = GetSetting("register_open", "0");
  data["CaptchaContent"] = GetSetting("captcha_content", "0");
  // The null test comes first, so without a loaded configuration the switch shows as off.
  data["AppDebug"] = app.Cfg && app.Cfg->App.Debug();
  data["SiteNameSetting"] = GetSettingRaw("site_name");
  data["SiteKeywords"] = GetSetting("keywords", "");
  data["SiteDesc"] = GetSetting("description", "");
  data["DefaultSort"] = GetSetting("default_sort", "hot");
  data["StickyMax"] = GetSetting("sticky_max", "0");
  data["StickyGlobalMax"] = GetSetting("sticky_global_max", "0");
  data["StickyDefaultHours"] = GetSetting("sticky_default_hours", "168");
  data["HotRefreshInterval"] = GetSetting("hot_refresh_interval_sec", "60");
  data["AdminIdleMinutes"] = GetSetting("admin_idle_minutes", "30");
  data["CustomMetaHTMLRaw"] = GetSettingRaw("custom_meta_html");
  data["CustomFooterHTMLRaw"] = GetSettingRaw("custom_footer_html");
  data["PageDescHome"] = GetSettingRaw("page_desc_home");
  data["PageDescPopular"] = GetSettingRaw("page_desc_popular");
  data["PageDescLatest"] = GetSettingRaw("page_desc_latest");
  data["PageDescDiscover"] = GetSettingRaw("page_desc_discover");
  data["PageDescCategory"] = GetSettingRaw("page_desc_category");
  // Anything but "0" counts as on, and so does an unset value. LanguageAllowSwitch below is the
  // reverse: only "1" turns it on.
  data["FooterShowDevVersionForm"] = GetSetting("footer_show_dev_version", "1") != "0";
  // Normalised like the value the save action stores. The same code is handed to
  // ListLanguagePackInfos below.
  const std::string language = normalizeLang(GetSetting("language_default", GetI18n().DefaultLang()));
  data["LanguageDefault"] = language;
  data["LanguageAllowSwitch"] = GetSetting("language_allow_switch", "0") == "1";
  Value packs = Value::array();
  // The listing's lower-case keys are renamed to the template's names. A missing key becomes an
  // empty text, or false for Active.
  for (const Value& pack : ListLanguagePackInfos(I18nRoot(), language)) {
    packs.push_back({{"Code", pack.value("code", "")},
                     {"NativeName", pack.value("native_name", "")},
                     {"FlagIconURL", pack.value("flag_icon_url", "")},
                     {"Active", pack.value("active", false)}});
  }
  data["LanguagePacks"] = std::move(packs);
  // Follows the same test by which the site-pages editor refuses to save these notices.
  data["ComplianceAvailable"] = !IsVardle();
  const ComplianceSettings c = LoadComplianceSettings();
  data["Compliance"] = {{"enabled", c.Enabled},         {"gdpr_link", c.GDPRLink},
                        {"gdpr_title", c.GDPRTitle},    {"gdpr_body", c.GDPRBody},
                        {"ccpa_link", c.CCPALink},      {"ccpa_title", c.CCPATitle},
                        {"ccpa_body", c.CCPABody},      {"cookie_title", c.CookieTitle},
                        {"cookie_body", c.CookieBody}};
}

}  // namespace

void pageAdminSettings(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "settings";
  data["PageTitle"] = tr(req, "page.admin_settings");
  putSettingKeys(app, data);
  const std::string lang = ResolveLanguage(req);
  for (const DescPlaceholder& p : kDescPlaceholders) {
    // A result equal to the key itself is taken to mean that no translation exists, and the
    // built-in text replaces it. A translation worded exactly like its key would be replaced too.
    std::string text = TLang(lang, p.translation_key);
    if (text == p.translation_key) text = IsVardle() ? p.vardle_text : p.default_text;
    data[p.data_key] = text;
  }
  render(app, req, res, "template/default/admin/settings.html", std::move(data));
}

void pageAdminPassword(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "password";
  data["PageTitle"] = tr(req, "page.admin_password");
  render(app, req, res, "template/default/admin/password.html", std::move(data));
}

void pageAdminShareConfig(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "share";
  data["PageTitle"] = tr(req, "page.admin_share");
  // Adds its keys directly to data, so it has to run before data is moved into render.
  injectSharePageFlags(app, &data, ResolveLanguage(req));
  render(app, req, res, "template/default/admin/share.html", std::move(data));
}

void pageAdminProductAgreement(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "product_agreement";
  data["PageTitle"] = tr(req, "page.admin_agreement");
  // On a load error the page still renders, with an empty document and the translated message in
  // FlashError.
  AgreementDocument doc = LoadProductAgreementHTML(ResolveLanguage(req));
  // The document's own headings sit under the console's page title, the page's only h1.
  data["AgreementHTML"] =
      tmpl::trustedHTML(doc.error ? std::string() : demoteBodyHeadings(std::move(doc.html)));
  // Only doc.html has been moved from above, so the path and the error can still be read here. The
  // path is shown even when loading failed.
  data["AgreementSourcePath"] = doc.path;
  data["FlashError"] = doc.error ? tr(req, "admin_agreement.load_failed") : std::string();
  render(app, req, res, "template/default/admin/product_agreement.html", std::move(data));
}

}  // namespace nb::console
