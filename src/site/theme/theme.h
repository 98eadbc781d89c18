#pragma once
// The four colour themes of the public site and the colour arithmetic behind them: the body
// classes, the inline style with its derived shades, and the stored colour overrides.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace nb {

// Text, accent and page background, each "#" and six hexadecimal digits.
struct ThemeColors {
  std::string Ink;
  std::string Accent;
  std::string Bg;
};

inline constexpr std::string_view kDefaultUITheme = "ink_teal";

// The theme id when it is exactly "ink_teal", "klein", "night_teal" or "slate_navy" (case and
// white space counting); "ink_teal" for anything else.
std::string resolveThemeID(std::string_view theme);

// "#" and three or six hexadecimal digits, trimmed, in lower case with three digits doubled
// ("#AbC" -> "#aabbcc"); "" for anything else.
std::string NormalizeHexColor(std::string_view text);

struct RGB {
  int r = 0;
  int g = 0;
  int b = 0;
};
std::optional<RGB> parseHexRGB(std::string_view color);

// (0.2126 R + 0.7152 G + 0.0722 B) / 255; 1 for a colour that cannot be read.
double colorLuminance(std::string_view color);
// Luminance below 0.45.
bool isDarkColor(std::string_view color);

// a * (1 - t) + b * t per channel, t kept within 0..1; `a` unchanged when either is unreadable.
std::string mixHex(std::string_view a, std::string_view b, double t);
// The tint of the accent behind highlighted items.
std::string accentSoftHex(std::string_view accent, std::string_view bg);
// "rgba(r, g, b, alpha)" of the accent for glows.
std::string accentGlowRGBA(std::string_view accent, std::string_view bg);

// Each theme id with its own colours (the klein accent stays "#002FA7").
std::map<std::string, ThemeColors> ThemeDefaultsMap();

// The theme's colours with each usable given colour (NormalizeHexColor) in place of its own.
ThemeColors ResolveThemeColors(std::string_view theme, std::string_view ink,
                               std::string_view accent, std::string_view bg);

// "theme-ink-teal", "theme-klein", "theme-night-teal" or "theme-slate-navy", with
// " theme-dark" when the resolved background is dark.
std::string ThemeBodyClasses(std::string_view theme, std::string_view ink, std::string_view accent,
                             std::string_view bg);

// CSS custom properties joined by ";" for the page's style attribute.
std::string ThemeInlineStyle(std::string_view ink, std::string_view accent, std::string_view bg);

// One theme as the console lists it: the one-letter code, the translation keys of its name and
// summary with their texts, and its three default colours (ink, accent, background).
struct UIThemeMeta {
  std::string ID;
  std::string Code;
  std::string NameKey;
  std::string SummaryKey;
  std::string Name;
  std::string Summary;
  std::string Swatch1;
  std::string Swatch2;
  std::string Swatch3;
};

// The four themes in catalogue order, names and summaries in the language.
std::vector<UIThemeMeta> LocalizedUIThemes(std::string_view lang);

// The theme's colours overridden by the settings ui_color_ink, ui_color_accent, ui_color_bg.
ThemeColors uiThemeColors(std::string_view theme);

// {"Ink", "Accent", "Bg"} for templates; {"ink", "accent", "bg"} for JSON answers.
Value themeColorsPageValue(const ThemeColors& colors);
Value themeColorsJSON(const ThemeColors& colors);

}  // namespace nb
