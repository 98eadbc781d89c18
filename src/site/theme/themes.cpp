// The theme catalogue: default colours, body classes and the page's inline style.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <vector>

#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "site/theme/theme.h"

namespace nb {
namespace {

// The views point at string literals, which live as long as the program; the colours are owned
// strings.
struct ThemeEntry {
  std::string_view id;
  std::string_view code;
  std::string_view name_key;
  std::string_view summary_key;
  std::string_view body_class;
  ThemeColors colors;
};

// Built on the first call and never changed, so references to entries stay valid. Order matters:
// the first entry is themeEntry's fallback and must remain the one named by kDefaultUITheme, and
// LocalizedUIThemes lists them in this sequence.
const std::array<ThemeEntry, 4>& themeEntries() {
  static const std::array<ThemeEntry, 4> entries = {{
      {"ink_teal", "A", "admin_appearance.s076", "admin_appearance.theme_sum_ink_teal",
       "theme-ink-teal", {"#14201c", "#0f766e", "#f4f7f6"}},
      {"slate_navy", "B", "admin_appearance.s077", "admin_appearance.theme_sum_slate_navy",
       "theme-slate-navy", {"#1e293b", "#1f4ea3", "#f8fafc"}},
      {"klein", "C", "admin_appearance.j001", "admin_appearance.theme_sum_klein", "theme-klein",
       {"#111318", "#002FA7", "#f2f3f5"}},
      {"night_teal", "D", "admin_appearance.s079", "admin_appearance.theme_sum_night_teal",
       "theme-night-teal", {"#f2f2f2", "#00c9b8", "#16161a"}},
  }};
  return entries;
}

// Does not fail: an unknown or empty id gets the first entry, so callers need no check of their
// own.
const ThemeEntry& themeEntry(std::string_view theme) {
  for (const ThemeEntry& entry : themeEntries()) {
    if (entry.id == theme) return entry;
  }
  return themeEntries().front();
}

// The night theme's own background gets hand-picked card and line shades.
constexpr std::string_view kNightBackground = "#16161a";

// Expects a normalized colour, because the night background is recognised by exact string
// comparison. Other dark backgrounds get their shades by mixing in white: "#000000" gives card
// "#0e0e0e" (0.055 * 255 = 14.025) and line "#1e1e1e" (30.6, truncated to 30).
std::vector<std::string> darkDeclarations(const std::string& bg) {
  RGB rgb = parseHexRGB(bg).value_or(RGB{});
  const bool night = bg == kNightBackground;
  std::string card = night ? "#212124" : mixHex(bg, "#ffffff", 0.055);
  std::string line = night ? "#333336" : mixHex(bg, "#ffffff", 0.12);
  return {
      fmt::format("--header-bg:rgba({},{},{},0.92)", rgb.r, rgb.g, rgb.b),
      "--card:" + card,
      "--muted:#999999",
      "--line:" + line,
      "--strip-bg:" + mixHex(bg, "#c9a227", 0.12),
      "--shadow:0 12px 32px rgba(0,0,0,0.45)",
  };
}

}  // namespace

std::string resolveThemeID(std::string_view theme) { return std::string(themeEntry(theme).id); }

std::map<std::string, ThemeColors> ThemeDefaultsMap() {
  std::map<std::string, ThemeColors> defaults;
  for (const ThemeEntry& entry : themeEntries()) defaults[std::string(entry.id)] = entry.colors;
  return defaults;
}

// Works on a copy of the theme's colours, so the shared table is not touched. For "klein" with
// accent "#F00" and background "red", the accent becomes "#ff0000" while ink and background keep
// the theme's values. Defaults are not normalized, so klein's own accent keeps its capitals.
ThemeColors ResolveThemeColors(std::string_view theme, std::string_view ink,
                               std::string_view accent, std::string_view bg) {
  ThemeColors colors = themeEntry(theme).colors;
  auto override_with = [](std::string& color, std::string_view custom) {
    std::string normalized = NormalizeHexColor(custom);
    if (!normalized.empty()) color = std::move(normalized);
  };
  override_with(colors.Ink, ink);
  override_with(colors.Accent, accent);
  override_with(colors.Bg, bg);
  return colors;
}

std::string ThemeBodyClasses(std::string_view theme, std::string_view ink, std::string_view accent,
                             std::string_view bg) {
  std::string classes(themeEntry(theme).body_class);
  // Judged on the resolved background, not the theme id: night_teal with a light override loses
  // the class, and a light theme with a dark override gains it.
  if (isDarkColor(ResolveThemeColors(theme, ink, accent, bg).Bg)) classes += " theme-dark";
  return classes;
}

// Takes no theme id, so a missing or unusable colour falls back to ink_teal's. For another theme,
// pass colours that are already resolved, such as those from uiThemeColors.
std::string ThemeInlineStyle(std::string_view ink, std::string_view accent, std::string_view bg) {
  ThemeColors c = ResolveThemeColors(kDefaultUITheme, ink, accent, bg);
  std::vector<std::string> declarations = {
      "--ink:" + c.Ink,
      "--accent:" + c.Accent,
      "--bg:" + c.Bg,
      "--accent-soft:" + accentSoftHex(c.Accent, c.Bg),
      "--accent-glow:" + accentGlowRGBA(c.Accent, c.Bg),
  };
  // A light background adds none of the extra properties, so their values must then come from
  // elsewhere.
  if (isDarkColor(c.Bg)) {
    // Normalizing here meets the exact comparison in darkDeclarations. The returned vector lives
    // until the loop ends, so its strings can be moved out.
    for (std::string& declaration : darkDeclarations(NormalizeHexColor(c.Bg))) {
      declarations.push_back(std::move(declaration));
    }
  }
  return fmt::format("{}", fmt::join(declarations, ";"));
}

std::vector<UIThemeMeta> LocalizedUIThemes(std::string_view lang) {
  std::vector<UIThemeMeta> themes;
  for (const ThemeEntry& entry : themeEntries()) {
    UIThemeMeta meta;
    meta.ID = entry.id;
    meta.Code = entry.code;
    meta.NameKey = entry.name_key;
    meta.SummaryKey = entry.summary_key;
    meta.Name = TLang(lang, entry.name_key);
    meta.Summary = TLang(lang, entry.summary_key);
    meta.Swatch1 = entry.colors.Ink;
    meta.Swatch2 = entry.colors.Accent;
    meta.Swatch3 = entry.colors.Bg;
    themes.push_back(std::move(meta));
  }
  return themes;
}

// An unset setting reads as "", which ResolveThemeColors ignores, so each colour can be overridden
// separately.
ThemeColors uiThemeColors(std::string_view theme) {
  return ResolveThemeColors(theme, GetSetting("ui_color_ink", ""),
                            GetSetting("ui_color_accent", ""), GetSetting("ui_color_bg", ""));
}

Value themeColorsPageValue(const ThemeColors& colors) {
  return {{"Ink", colors.Ink}, {"Accent", colors.Accent}, {"Bg", colors.Bg}};
}

Value themeColorsJSON(const ThemeColors& colors) {
  return {{"ink", colors.Ink}, {"accent", colors.Accent}, {"bg", colors.Bg}};
}

}  // namespace nb
