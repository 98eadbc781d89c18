#pragma once
// How large a member's markup may make a box, in CSS pixels. A body lives in the page's column,
// at most 72rem wide, so no box of its own may be wider or taller than that. Font-relative units
// are counted at the site's 16px.
namespace nb::sanitize_detail {

struct Bounds {
  double max_px;
  double max_percent;
};

inline constexpr double kColumnPx = 1152;
inline constexpr double kSpacingPx = 160;  // margins, paddings, indents, corner radii
inline constexpr double kFontSizePx = 96;
inline constexpr double kThinPx = 16;  // border widths, letter and border spacing

inline constexpr Bounds kColumnSize{kColumnPx, 100};
inline constexpr Bounds kSpacing{kSpacingPx, 50};
inline constexpr Bounds kThin{kThinPx, 0};

}  // namespace nb::sanitize_detail
