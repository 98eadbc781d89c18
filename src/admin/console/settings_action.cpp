// The site-settings action of the console. Every field the request carries is checked first;
// then the configuration file (debug switch) and all settings are written, or nothing is. A
// field the request does not carry keeps its stored value.
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "admin/console/console_detail.h"
#include "core/app/json_answer.h"
#include "core/config/config.h"
#include "core/db/settings.h"
#include "core/guards/admin_identity.h"
#include "core/i18n/i18n.h"
#include "core/session/session.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/stickies/stickies.h"
#include "site/custom_html/custom_html.h"
#include "site/seo/seo.h"

namespace nb::console {
namespace {

using Writes = std::vector<std::pair<std::string, std::string>>;

// Turns one posted form into a SettingsPlan, or into a Refusal that ends the request before a
// write. planSettings only reads and checks, and applyPlan does the storing. The running process
// is updated from the plan after that, so a refused or failed save never reaches those steps. The
// JSON answer then reports the language state as the process holds it.
constexpr const char* kLangCookie = "nb_admin_lang";

// The comparison is exact, so "ON" or an empty value gives "0". A carried switch is stored as one
// of these two forms, which lets later code compare with "1" alone.
std::string switchValue(std::string_view v) {
  return v == "1" || v == "on" || v == "true" ? "1" : "0";
}

std::string sortValue(std::string_view v) {
  return v == "hot" || v == "new" || v == "top" ? std::string(v) : "hot";
}

// Yields 0 or a number from 30 to 3600: "-5" becomes 0, "12" becomes 30 and "5000" becomes 3600.
// Text that is empty, overflows or has anything after the digits, such as "45s", becomes 60.
std::string hotRefreshValue(std::string_view text) {
  const std::string t = trim(text);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return "60";
  if (v < 0) return "0";
  if (v > 0 && v < 30) return "30";
  return std::to_string(std::min<int64_t>(v, 3600));
}

// The stored form of each plain field: sent value -> stored value.
struct FieldRule {
  const char* name;
  // Takes the sent text after its UTF-8 check and cannot refuse it, so a rule has to turn bad
  // input into a storable value.
  std::string (*store)(std::string_view);
};

std::string asSent(std::string_view v) { return std::string(v); }
std::string stickyCount(std::string_view v) { return clampStickySetting(v, 0, 0, 9999); }
std::string stickyHours(std::string_view v) { return clampStickySetting(v, 168, 1, 8760); }
std::string idleMinutes(std::string_view v) { return ClampAdminIdleMinutes(v); }
std::string pageDesc(std::string_view v) { return sanitizePageDesc(v); }

// A name here is both the form field and the settings key. A plain field missing from this table
// is ignored by the save.
constexpr FieldRule kPlainFields[] = {
    {"register_open", switchValue},
    {"captcha_content", switchValue},
    {"site_name", asSent},
    {"keywords", asSent},
    {"description", asSent},
    {"default_sort", sortValue},
    {"sticky_max", stickyCount},
    {"sticky_global_max", stickyCount},
    {"sticky_default_hours", stickyHours},
    {"hot_refresh_interval_sec", hotRefreshValue},
    {"admin_idle_minutes", idleMinutes},
    {"page_desc_home", pageDesc},
    {"page_desc_popular", pageDesc},
    {"page_desc_latest", pageDesc},
    {"page_desc_discover", pageDesc},
    {"page_desc_category", pageDesc},
    {"language_allow_switch", switchValue},
};

// What a save will do, once every carried field has passed its check.
struct SettingsPlan {
  Writes writes;
  // Empty means the switch stays as it is, which is different from holding false.
  std::optional<bool> debug;             // the new app.debug, when it changes
  std::optional<std::string> language;   // the new default language (normalised)
  std::optional<bool> allow_switch;
  bool idle_changed = false;
};

struct Refusal {
  int code = 400;
  std::string message;
};

// An empty result means no refusal, whether the field was absent or was accepted. The sanitiser's
// output is what gets queued, not the text as sent.
std::optional<Refusal> planHTMLField(const http::Request& req, const char* field,
                                     const char* prefix_key, bool footer, SettingsPlan& plan) {
  if (!req.hasFormValue(field)) return std::nullopt;
  const std::string sent = req.FormValue(field);
  Result<std::string> clean =
      footer ? SanitizeCustomFooterHTML(sent) : SanitizeCustomMetaHTML(sent);
  if (!clean) return Refusal{400, tr(req, prefix_key) + clean.error().message()};
  plan.writes.emplace_back(field, *clean);
  return std::nullopt;
}

std::variant<SettingsPlan, Refusal> planSettings(App& app, const http::Request& req) {
  SettingsPlan plan;
  for (const FieldRule& rule : kPlainFields) {
    // Absent and empty differ: an absent default_sort keeps its stored value, while an empty one
    // is stored as "hot".
    if (!req.hasFormValue(rule.name)) continue;
    const std::string sent = req.FormValue(rule.name);
    if (!isValidUtf8(sent)) return Refusal{400, tr(req, "admin.bad_text")};
    plan.writes.emplace_back(rule.name, rule.store(sent));
    if (std::string_view(rule.name) == "admin_idle_minutes") plan.idle_changed = true;
    // Reads back the pair queued just above, so it has to follow emplace_back: a sent "on" was
    // stored as "1" and gives true here.
    if (std::string_view(rule.name) == "language_allow_switch") {
      plan.allow_switch = plan.writes.back().second == "1";
    }
  }
  if (auto refused = planHTMLField(req, "custom_meta_html", "api.t003", false, plan)) {
    return *refused;
  }
  if (auto refused = planHTMLField(req, "custom_footer_html", "api.t004", true, plan)) {
    return *refused;
  }
  if (req.hasFormValue("app_debug")) {
    const bool on = switchValue(req.FormValue("app_debug")) == "1";
    // An unchanged switch leaves the configuration file alone. Without a loaded configuration
    // there is nothing to compare with, so the value is written.
    if (!app.Cfg || app.Cfg->App.Debug() != on) plan.debug = on;
  }
  if (req.hasFormValue("language_default")) {
    std::string code = trim(req.FormValue("language_default"));
    if (code.empty()) code = GetI18n().DefaultLang();
    // The pack is looked up under the trimmed code as sent. Normalising comes afterwards, for the
    // stored value and for the later switch of language.
    if (!LanguagePackExists(I18nRoot(), code)) {
      return Refusal{400, tr(req, "admin.lang_empty")};
    }
    plan.language = normalizeLang(code);
    plan.writes.emplace_back("language_default", *plan.language);
  }
  return plan;
}

// The debug switch goes first: it is the one write that can fail for reasons of the disk,
// and it can be put back when the settings write fails after it.
std::optional<Refusal> applyPlan(App& app, const http::Request& req, const SettingsPlan& plan) {
  if (plan.debug) {
    if (Error err = config::SetAppDebug(*plan.debug)) {
      // The plan holds a debug value only when it differs from the loaded one, so its negation is
      // the earlier state.
      if (app.Cfg) app.Cfg->App.SetDebug(!*plan.debug);
      return Refusal{500, tr(req, "api.t005") + err.message()};
    }
  }
  if (Error err = UpsertSettings(plan.writes)) {
    logf("[admin] settings save failed: {}", err.message());
    // Undoes the file change made above, so that a failed settings write leaves neither half
    // applied. The request is answered with 500 whether or not this succeeds.
    if (plan.debug) {
      if (Error back = config::SetAppDebug(!*plan.debug)) {
        logf("[admin] debug switch could not be put back: {}", back.message());
      }
    }
    return Refusal{500, tr(req, "api.server_error")};
  }
  return std::nullopt;
}

}  // namespace

void apiSettingsSave(App& app, http::Request& req, http::Response& res, const Session&) {
  auto planned = planSettings(app, req);
  if (auto* refused = std::get_if<Refusal>(&planned)) {
    return jsonErr(res, refused->code, refused->message);
  }
  const SettingsPlan& plan = std::get<SettingsPlan>(planned);
  if (auto refused = applyPlan(app, req, plan)) return jsonErr(res, refused->code, refused->message);

  if (plan.idle_changed) ApplyAdminIdleFromSettings(app);
  if (plan.language) {
    // The settings are already stored by now, so a failure is logged and the save still counts as
    // done.
    if (auto applied = ApplySiteLanguage(I18nRoot(), *plan.language); !applied) {
      logf("[admin] language {}: {}", *plan.language, applied.error().message());
    }
  }
  if (plan.allow_switch) SetLanguageSwitchAllowed(*plan.allow_switch);
  // Read after the language was applied, so the cookie and the answer carry the default now in
  // use, even if applying the requested one failed.
  const std::string language = normalizeLang(GetI18n().DefaultLang());
  // An absent switch counts as false here, so the cookie is set only by a save that carries the
  // switch turned on.
  if (plan.allow_switch.value_or(false)) SetNamedLanguageCookie(res, kLangCookie, language);
  jsonOK(res,
         Value{{"language_default", language},
               {"language_allow_switch", IsLanguageSwitchAllowed()}},
         tr(req, "admin_appearance.s022"));
}

}  // namespace nb::console
