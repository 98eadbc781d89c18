// Colour parsing and mixing behind the themes.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "core/web/text.h"
#include "site/theme/theme.h"

namespace nb {
namespace {

constexpr double kDarkThreshold = 0.45;

int clampChannel(double value) {
  return std::clamp(static_cast<int>(value), 0, 255);  // truncated toward zero first
}

std::string formatHex(int r, int g, int b) { return fmt::format("#{:02x}{:02x}{:02x}", r, g, b); }

// std::stoi throws on text that is not a number, so pass only digits that NormalizeHexColor has
// accepted.
int hexPair(std::string_view pair) { return std::stoi(std::string(pair), nullptr, 16); }

}  // namespace

std::string NormalizeHexColor(std::string_view text) {
  static const RE2 hex_color("(?i)^#([0-9a-f]{3}|[0-9a-f]{6})$");
  std::string color = toLower(trim(text));
  if (!RE2::FullMatch(color, hex_color)) return "";
  if (color.size() == 4) {
    return std::string{'#', color[1], color[1], color[2], color[2], color[3], color[3]};
  }
  return color;
}

// NormalizeHexColor yields either "" or seven characters, so the size check rejects just the
// unreadable colours. "#0f766e" gives 15, 118, 110.
std::optional<RGB> parseHexRGB(std::string_view color) {
  std::string hex = NormalizeHexColor(color);
  if (hex.size() != 7) return std::nullopt;
  std::string_view digits(hex);
  return RGB{hexPair(digits.substr(1, 2)), hexPair(digits.substr(3, 2)),
             hexPair(digits.substr(5, 2))};
}

double colorLuminance(std::string_view color) {
  std::optional<RGB> rgb = parseHexRGB(color);
  // Full luminance makes isDarkColor treat an unreadable colour as light.
  if (!rgb) return 1;
  return (0.2126 * rgb->r + 0.7152 * rgb->g + 0.0722 * rgb->b) / 255;
}

bool isDarkColor(std::string_view color) { return colorLuminance(color) < kDarkThreshold; }

// Channels are truncated, not rounded: black and white at t = 0.5 give 127.5, hence "#7f7f7f".
std::string mixHex(std::string_view a, std::string_view b, double t) {
  std::optional<RGB> from = parseHexRGB(a);
  std::optional<RGB> to = parseHexRGB(b);
  if (!from || !to) return std::string(a);
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](int x, int y) { return clampChannel(x * (1 - t) + y * t); };
  return formatHex(mix(from->r, to->r), mix(from->g, to->g), mix(from->b, to->b));
}

// On a dark background the tint is 22% accent and 78% background. On a light one the background's
// own shade plays no part: 224.4 is 0.88 * 255, so the accent is mixed 12% into white, and
// "#0f766e" gives "#e2eeed".
std::string accentSoftHex(std::string_view accent, std::string_view bg) {
  const bool dark = isDarkColor(bg);
  std::optional<RGB> a = parseHexRGB(accent);
  if (!a) return dark ? "#1a3330" : "#e6f3f1";
  if (dark) {
    // The fallback is not reached in practice, since an unreadable background has already counted
    // as light.
    RGB b = parseHexRGB(bg).value_or(RGB{});
    auto soft = [](int x, int y) { return clampChannel(0.22 * x + 0.78 * y); };
    return formatHex(soft(a->r, b.r), soft(a->g, b.g), soft(a->b, b.b));
  }
  auto pale = [](int x) { return clampChannel(0.12 * x + 224.4); };
  return formatHex(pale(a->r), pale(a->g), pale(a->b));
}

std::string accentGlowRGBA(std::string_view accent, std::string_view bg) {
  std::optional<RGB> a = parseHexRGB(accent);
  if (!a) return "rgba(15, 118, 110, 0.12)";
  // The glow is stronger on dark backgrounds; two decimals are printed.
  return fmt::format("rgba({}, {}, {}, {:.2f})", a->r, a->g, a->b, isDarkColor(bg) ? 0.22 : 0.12);
}

}  // namespace nb
