// The site-pages editor of the console (/admin/site-pages): a page's texts per language, reset
// to the shipped texts, the footer links, custom pages and the privacy notices. A GET shows the
// editor; a POST runs one action and answers a small JSON object to the page's script, or a 303
// back to the editor (a failure shows the editor again with the message).
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "admin/console/console_detail.h"
#include "admin/console/taxonomy.h"
#include "core/db/file_access_changes.h"
#include "core/i18n/i18n.h"
#include "core/i18n/server_text.h"
#include "core/render/render.h"
#include "core/web/input.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "platform/base/json.h"
#include "site/compliance/compliance.h"
#include "site/pages/public_pages.h"
#include "site/pages/site_pages_custom.h"
#include "site/pages/site_pages_nav.h"

namespace nb::console {
namespace {

// Works on one page stem and one language, both settled by parseAdminSitePageQuery before anything
// else happens. A GET goes straight to renderEditor. A POST passes the form, session and CSRF
// checks in postAction, and runAction then carries out one action and returns an ActionResult.
// From that result postAction picks the answer: JSON when the request asks for it, else a redirect
// on success or the editor with the error text.
constexpr std::string_view kBasePath = "/admin/site-pages";
// A URL fragment, so it has to come last, after any flag such as "&custom_created=1"; a flag
// placed behind it would not reach the server.
constexpr std::string_view kPublicSection = "#sd-sitepages-public";

struct EditTarget {
  std::string page;
  std::string lang;
};

// A value of the query, or for a POST of the form when the query has none.
std::string queryOrForm(const http::Request& req, std::string_view name) {
  std::string value = trimSpace(req.queryValue(name));
  // The query wins when it holds more than blanks. The form is consulted for a POST only.
  if (value.empty() && req.method == "POST") value = trimSpace(req.PostFormValue(name));
  return value;
}

// Different pack codes can normalise to the same one, so duplicates are dropped and the first
// position is kept. With no packs at all the editor still offers en and zh-cn.
std::vector<std::string> languageOptions() {
  std::vector<std::string> codes;
  for (const std::string& code : ListLanguagePacks(I18nRoot())) {
    const std::string normalised = normalizeLang(code);
    if (std::find(codes.begin(), codes.end(), normalised) == codes.end()) {
      codes.push_back(normalised);
    }
  }
  if (codes.empty()) codes = {"en", "zh-cn"};
  return codes;
}

EditTarget parseAdminSitePageQuery(const http::Request& req) {
  EditTarget target;
  target.page = queryOrForm(req, "page");
  // A missing or unlisted stem turns into "terms", so later code works on a listed stem or on that
  // page.
  if (target.page.empty() || !IsPublicPageOverlayStem(target.page)) target.page = "terms";
  const std::string asked = queryOrForm(req, "content_lang");
  const std::vector<std::string> options = languageOptions();
  const std::string normalised = asked.empty() ? "" : normalizeLang(asked);
  const bool offered = std::find(options.begin(), options.end(), normalised) != options.end();
  // A language that is not offered is replaced by the visitor's own. That fallback is not checked
  // against the options again.
  target.lang = offered ? normalised : normalizeLang(ResolveLanguage(req));
  return target;
}

// The result already has its "?", so callers add further flags with "&", as in "&saved=1".
std::string adminSitePageURL(std::string_view page, std::string_view lang) {
  return std::string(kBasePath) + "?page=" + http::percentEncode(page) +
         "&content_lang=" + http::percentEncode(lang);
}

// Starts the query itself, so it relies on a route path without a query of its own.
std::string adminSitePagePreviewURL(std::string_view page, std::string_view lang) {
  return PublicPageRoutePath(page) + "?lang=" + http::percentEncode(lang);
}

bool adminSitePagesWantsJSON(const http::Request& req) {
  // Either header is enough: the conventional XMLHttpRequest mark in any letter case, or an Accept
  // header that mentions application/json anywhere, even beside text/html.
  if (toLower(trimSpace(req.headers.get("X-Requested-With"))) == "xmlhttprequest") return true;
  return toLower(req.headers.get("Accept")).find("application/json") != std::string::npos;
}

void writeSmallJSON(http::Response& res, const Value& body) {
  // Failures are sent with 200 as well, so the script has to read "success" to tell them apart.
  res.status = 200;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.body = toSafeJSON(body) + "\n";
  res.markWritten();
}

// False means that nothing was written and the caller still has to answer. True means the response
// is finished. sitePagesAjaxErr follows the same rule.
bool sitePagesAjaxOK(http::Response& res, const http::Request& req, const std::string& message,
                     const std::string& redirect) {
  if (!adminSitePagesWantsJSON(req)) return false;
  Value body = {{"message", message}, {"success", true}};
  // The key is left out when there is no target, so the script has to cope without it.
  if (!redirect.empty()) body["redirect"] = redirect;
  writeSmallJSON(res, body);
  return true;
}

bool sitePagesAjaxErr(http::Response& res, const http::Request& req, const std::string& message) {
  if (!adminSitePagesWantsJSON(req)) return false;
  writeSmallJSON(res, Value{{"message", message}, {"success", false}});
  return true;
}

// The sort of a footer link: a whole number, else the default for its position.
int64_t navSort(std::string_view text, size_t position) {
  const std::string value = trimSpace(text);
  int64_t sort = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), sort);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
    // Steps of ten: the first link gets 10, the second 20, the third 30. Empty text, an
    // overflowing number or trailing characters as in "15px" end up here, while a negative number
    // is kept.
    return static_cast<int64_t>(position) * 10 + 10;
  }
  return sort;
}

// Goes by the known stems and not by the fields sent. A stem without fields therefore comes back
// disabled, with empty label and URL and its default sort, and a field for an unknown stem is
// ignored.
std::vector<SitePageNavItem> parseAdminSitePagesNavForm(const http::Request& req) {
  std::vector<SitePageNavItem> items;
  const std::vector<std::string> stems = AllEditablePublicPageStems();
  for (size_t i = 0; i < stems.size(); ++i) {
    const std::string& stem = stems[i];
    items.push_back({stem, req.FormValue("nav_enabled_" + stem) == "1",
                     trimSpace(req.FormValue("nav_label_" + stem)),
                     trimSpace(req.FormValue("nav_url_" + stem)),
                     navSort(req.FormValue("nav_sort_" + stem), i)});
  }
  return items;
}

Value navValue(const std::vector<SitePageNavItem>& nav) {
  Value list = Value::array();
  for (const SitePageNavItem& item : nav) {
    list.push_back({{"Stem", item.Stem},
                    {"Enabled", item.Enabled},
                    {"Label", item.Label},
                    {"URL", item.URL},
                    {"Sort", item.Sort}});
  }
  return list;
}

// Built-in pages take the translated footer text of the edited language, custom pages their own
// label, which is looked up without a language.
Value navDefaults(const std::string& lang) {
  Value defaults = Value::object();
  for (const std::string& stem : AllEditablePublicPageStems()) {
    defaults[stem] = IsBuiltinPublicPageStem(stem) ? TLang(lang, "footer.link_" + stem)
                                                   : CustomPublicPageLabel(stem);
  }
  return defaults;
}

Value customTabs() {
  Value tabs = Value::array();
  for (const SitePageCustomItem& item : LoadSitePagesCustom()) {
    const std::string label = trimSpace(item.Label);
    // A blank label would leave a tab without text, so the stem stands in for it.
    tabs.push_back({{"stem", item.Stem}, {"label", label.empty() ? item.Stem : label}});
  }
  return tabs;
}

void putComplianceKeys(Value& data) {
  const ComplianceSettings c = LoadComplianceSettings();
  data["ComplianceEnabled"] = c.Enabled;
  data["ComplianceGDPRLink"] = c.GDPRLink;
  data["ComplianceGDPRTitle"] = c.GDPRTitle;
  data["ComplianceGDPRBody"] = c.GDPRBody;
  data["ComplianceCCPALink"] = c.CCPALink;
  data["ComplianceCCPATitle"] = c.CCPATitle;
  data["ComplianceCCPABody"] = c.CCPABody;
  data["ComplianceCookieTitle"] = c.CookieTitle;
  data["ComplianceCookieBody"] = c.CookieBody;
}

// The first part of each pair is the query flag that runAction puts into its redirect, so a new
// action needs its flag in both places. The first flag set to "1" wins when a URL carries several.
constexpr std::pair<const char*, const char*> kFlags[] = {
    {"saved", "site_pages.flash.saved"},
    {"reset", "site_pages.flash.reset"},
    {"nav_saved", "site_pages.flash.nav_saved"},
    {"compliance_saved", "site_pages.flash.compliance_saved"},
    {"custom_created", "site_pages.flash.custom_created"},
    {"custom_deleted", "site_pages.flash.custom_deleted"},
};

std::string flashNotice(const http::Request& req) {
  for (const auto& [flag, key] : kFlags) {
    // Returns the translation key and not the text, unlike the JSON answer, where postAction
    // translates it.
    if (trimSpace(req.queryValue(flag)) == "1") return key;
  }
  return "";
}

// Serves a GET and a failed POST alike. The page texts are looked up by language and stem, so they
// do not come from the submitted form.
void renderEditor(App& app, http::Request& req, http::Response& res, Value& data,
                  const EditTarget& target, const std::string& flash_error) {
  data["ANav"] = "pages";
  data["PageTitle"] = tr(req, "page.admin_pages");
  data["ShowComplianceAdmin"] = !IsVardle();
  putComplianceKeys(data);
  data["AdminSitePageStem"] = target.page;
  data["AdminSitePageLang"] = target.lang;
  Value values = Value::object();
  for (const auto& [key, value] : EffectivePublicPageContent(target.lang, target.page)) {
    values[key] = value;
  }
  data["AdminSitePageValues"] = std::move(values);
  data["AdminSitePageHasOverlay"] = PublicPageOverlayConfigured(target.lang, target.page);
  data["AdminSitePageShowsShipped"] = PublicPageShowsShippedText(target.lang, target.page);
  data["AdminSitePagePreviewURL"] = adminSitePagePreviewURL(target.page, target.lang);
  data["AdminSitePageNav"] = navValue(LoadSitePagesNav());
  data["AdminSitePageNavDefault"] = navDefaults(target.lang);
  data["AdminSitePageIsCustom"] = IsCustomPublicPageStem(target.page);
  data["AdminSitePageCustomTabs"] = customTabs();
  Value options = Value::array();
  for (const std::string& code : languageOptions()) options.push_back(code);
  data["AdminLangPackOptions"] = std::move(options);
  // A POST URL may still carry a flag such as saved=1 from an earlier redirect. Leaving the notice
  // empty keeps an old success message from standing beside the new error.
  data["FlashNotice"] = req.method == "POST" ? std::string() : flashNotice(req);
  data["FlashError"] = flash_error;
  render(app, req, res, "template/default/admin/site_pages.html", std::move(data));
}

// What one POST did: the error text, or the notice, the script's redirect and the 303 target.
struct ActionResult {
  // Empty means success, and postAction decides by this field alone. The other three are filled
  // only in that case.
  std::string error;
  std::string notice_key;
  std::string script_redirect;
  std::string form_redirect;
};

// The action's own call is an argument of done, so it has run by the time done looks at its error.
// Each branch supplies a notice key and two targets: the form's target carries a flag for
// flashNotice, while a script gets the message in its JSON and needs no flag.
ActionResult runAction(const http::Request& req, const EditTarget& target) {
  const std::string action = trimSpace(req.PostFormValue("action"));
  const std::string here = adminSitePageURL(target.page, target.lang);
  auto done = [](Error err, std::string key, std::string script, std::string form) {
    if (err) return ActionResult{err.message(), "", "", ""};
    return ActionResult{"", std::move(key), std::move(script), std::move(form)};
  };
  if (action == "reset") {
    return done(DeletePublicPageOverlay(target.lang, target.page), "site_pages.flash.reset",
                here + std::string(kPublicSection), here + "&reset=1");
  }
  if (action == "save_nav") {
    // The empty script target leaves "redirect" out of the JSON answer.
    return done(SaveSitePagesNav(parseAdminSitePagesNavForm(req)), "site_pages.flash.nav_saved", "",
                here + "&nav_saved=1");
  }
  if (action == "create_custom") {
    // Lower-cased once, before both uses, so that the page created and the URL leading to it
    // agree: " About-Us " becomes "about-us" in both.
    const std::string stem = toLower(trimSpace(req.PostFormValue("custom_stem")));
    const std::string there = adminSitePageURL(stem, target.lang);
    return done(CreateCustomPublicPage(stem, req.PostFormValue("custom_label"), target.lang),
                "site_pages.flash.custom_created", there + std::string(kPublicSection),
                there + "&custom_created=1" + std::string(kPublicSection));
  }
  if (action == "delete_custom") {
    // Reads the form directly, because target.page prefers the query and turns an unlisted stem
    // into "terms". Only an empty field falls back to the target.
    std::string stem = trimSpace(req.PostFormValue("page"));
    if (stem.empty()) stem = target.page;
    // The deleted page can no longer be edited, so the way back leads to "terms" in the same
    // language.
    const std::string there = adminSitePageURL("terms", target.lang);
    return done(DeleteCustomPublicPage(stem), "site_pages.flash.custom_deleted",
                there + std::string(kPublicSection),
                there + "&custom_deleted=1" + std::string(kPublicSection));
  }
  if (action == "save_compliance") {
    // Refused before the form is read. The message is already translated here, whereas done passes
    // on the error's own text.
    if (IsVardle()) return {tr(req, "admin_site_pages.j004"), "", "", ""};
    auto text = [&](const char* name) { return req.PostFormValue(name); };
    // The arguments are matched by position: the switch, then link, title and body for GDPR and
    // again for CCPA, then title and body for cookies. Swapping two texts would still compile.
    const ComplianceSettings settings = ParseComplianceSettingsFromForm(
        req.PostFormValue("compliance_enabled") == "1", text("compliance_gdpr_link"),
        text("compliance_gdpr_title"), text("compliance_gdpr_body"), text("compliance_ccpa_link"),
        text("compliance_ccpa_title"), text("compliance_ccpa_body"),
        text("compliance_cookie_title"), text("compliance_cookie_body"));
    return done(SaveComplianceSettings(settings), "site_pages.flash.compliance_saved", "",
                here + "&compliance_saved=1");
  }
  // Reached by every action not matched above, an empty one included, so a new action needs its
  // branch before this point.
  const PublicPageContent values = {
      {std::string(kPublicPageTitleKey), trimSpace(req.PostFormValue("field_page_title"))},
      {std::string(kPublicPageBodyKey), trimSpace(req.PostFormValue("field_page_body"))}};
  return done(SavePublicPageOverlay(target.lang, target.page, values), "site_pages.flash.saved", "",
              here + "&saved=1");
}

// Checks field names as well as values, and one bad value among several under the same name
// rejects the whole form.
bool formTextIsValid(const http::Request& req) {
  for (const auto& [name, values] : req.postForm()) {
    if (!isValidUtf8(name)) return false;
    for (const std::string& value : values) {
      if (!isValidUtf8(value)) return false;
    }
  }
  return true;
}

// Every message of an action is in the console's language, not in the edited page's.
void postAction(App& app, http::Request& req, http::Response& res, Value& data,
                const EditTarget& target) {
  const std::string lang = ResolveLanguage(req);
  std::string error;
  SessionPtr session = app.Sess.FromRequest(req, kSessionKindAdmin);
  // The order matters: the form has to be readable before the CSRF check, and the session is
  // tested for null before it is dereferenced. No action runs until all of these pass.
  if (req.formParseFailed() || !formTextIsValid(req)) {
    error = TLang(lang, "site_pages.flash.error");
  } else if (!session || !consoleCSRFOK(req, *session)) {
    error = TLang(lang, "api.t002");
  } else {
    ActionResult result = runAction(req, target);
    // Called before the result is looked at, so it also runs after an action that reported an
    // error.
    noteFileAccessChanged();  // a page's text may name files it opens to everyone
    if (result.error.empty()) {
      if (sitePagesAjaxOK(res, req, TLang(lang, result.notice_key),
                          result.script_redirect)) {
        return;
      }
      // A 303 makes the browser fetch the editor with GET, so reloading the page does not repeat
      // the action.
      return res.redirect(result.form_redirect, 303);
    }
    // Errors from an action pass through wordedServerText with the console's language. The two
    // refusals above are already translated and skip this step.
    error = wordedServerText(lang, result.error);
  }
  // Reached only with an error: a script gets it as JSON, and any other client sees the editor
  // again.
  if (sitePagesAjaxErr(res, req, error)) return;
  renderEditor(app, req, res, data, target, error);
}

}  // namespace

void pageAdminSitePages(App& app, http::Request& req, http::Response& res, Value& data) {
  // The target is settled before the form is checked, because a refused POST also needs a page and
  // a language for showing the editor.
  const EditTarget target = parseAdminSitePageQuery(req);
  if (req.method == "POST") return postAction(app, req, res, data, target);
  renderEditor(app, req, res, data, target, "");
}

}  // namespace nb::console
