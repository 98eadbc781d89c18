// The appearance screen: the theme catalogue with the current choice, and its save.
#include <string>
#include <vector>

#include "admin/appearance/appearance.h"
#include "core/app/json_answer.h"
#include "core/db/settings.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/render/script_values.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/tmpl/template.h"
#include "site/theme/theme.h"

namespace nb {
namespace {

// Shows the current theme with its colours and saves a new choice. Both directions pass the theme
// id through resolveThemeID first and then derive the colours, the body classes and the inline
// style from that resolved id. The page fills `data` for the template, while the save writes four
// settings in one call and answers with the values it stored, so the two describe a theme in the
// same terms.
constexpr const char* kSavedMessage = "前台外观已启用";
constexpr const char* kResetMessage = "已恢复该方案默认外观并启用到前台";

Value themeDefaultsValue() {
  Value defaults = Value::object();
  // Keyed by theme id, so the page's script can look up the default colours of a theme without
  // another request.
  for (const auto& [id, colors] : ThemeDefaultsMap()) defaults[id] = themeColorsJSON(colors);
  return defaults;
}

Value themeCatalogueValue(const std::vector<UIThemeMeta>& themes) {
  Value list = Value::array();
  for (const UIThemeMeta& theme : themes) {
    list.push_back({{"ID", theme.ID},
                    {"Code", theme.Code},
                    {"NameKey", theme.NameKey},
                    {"SummaryKey", theme.SummaryKey},
                    {"Name", theme.Name},
                    {"Summary", theme.Summary},
                    {"Swatch1", theme.Swatch1},
                    {"Swatch2", theme.Swatch2},
                    {"Swatch3", theme.Swatch3}});
  }
  return list;
}

}  // namespace

void pageAdminAppearance(App& app, http::Request& req, http::Response& res, Value& data) {
  const std::string lang = ResolveLanguage(req);
  data["ANav"] = "appearance";
  data["PageTitle"] = TLang(lang, "page.admin_appearance");

  // The stored setting is resolved before use, so the colours, the classes and the comparison with
  // the catalogue below all work from the same id.
  const std::string theme = resolveThemeID(GetSetting("ui_theme", std::string(kDefaultUITheme)));
  const ThemeColors colors = uiThemeColors(theme);
  const std::vector<UIThemeMeta> themes = LocalizedUIThemes(lang);
  data["UITheme"] = theme;
  data["ThemeClass"] = ThemeBodyClasses(theme, colors.Ink, colors.Accent, colors.Bg);
  data["ThemeColors"] = themeColorsPageValue(colors);
  data["ThemeStyle"] = tmpl::trustedCSS(ThemeInlineStyle(colors.Ink, colors.Accent, colors.Bg));
  data["ThemeDefaultsJSON"] = tmpl::trustedJS(mustJSON(themeDefaultsValue()));
  data["Themes"] = themeCatalogueValue(themes);
  // The name and code come from the localized catalogue, so they follow the request's language.
  // Without a matching entry neither key is set here.
  for (const UIThemeMeta& meta : themes) {
    if (meta.ID != theme) continue;
    data["UIThemeName"] = meta.Name;
    data["UIThemeCode"] = meta.Code;
  }
  render(app, req, res, "template/default/admin/appearance.html", std::move(data));
}

void apiAdminAppearance(App&, http::Request& req, http::Response& res, const Session&) {
  // A false result ends the request with no answer written here, so it has to stay ahead of the
  // first use of the form values.
  if (!checkTextFields(req, res, {"op", "ui_theme", "ink", "accent", "bg"})) return;
  const std::string theme = resolveThemeID(req.FormValue("ui_theme"));
  const bool reset = trim(req.FormValue("op")) == "reset";
  // A reset ignores the three submitted colours. at() throws for an id that is not in the map, so
  // `theme` must be the resolved id and not the raw form value.
  const ThemeColors colors =
      reset ? ThemeDefaultsMap().at(theme)
            : ResolveThemeColors(theme, req.FormValue("ink"), req.FormValue("accent"),
                                 req.FormValue("bg"));
  // The four settings change together or not at all, and a failed write is not a success.
  if (Error err = UpsertSettings({{"ui_theme", theme},
                                  {"ui_color_ink", colors.Ink},
                                  {"ui_color_accent", colors.Accent},
                                  {"ui_color_bg", colors.Bg}})) {
    logf("[admin] appearance save failed: {}", err.message());
    return jsonErr(res, 500, TLang(ResolveLanguage(req), "ui.s041"));
  }
  // Answers with the resolved theme and colours, not the submitted text, so the browser can apply
  // what was stored without reloading.
  jsonOK(res,
         Value{{"ui_theme", theme},
               {"theme_class", ThemeBodyClasses(theme, colors.Ink, colors.Accent, colors.Bg)},
               {"colors", themeColorsJSON(colors)},
               {"theme_style", ThemeInlineStyle(colors.Ink, colors.Accent, colors.Bg)}},
         reset ? kResetMessage : kSavedMessage);
}

}  // namespace nb
