#pragma once
// The value of one declaration in a member's style attribute, read as a short list of plain
// tokens. Only what a body needs is understood: keywords, numbers with their unit, hex colours,
// quoted font names, commas, and the colour and gradient functions. Anything else (url(),
// var(), calc(), expression(), escapes, comments, "!important", slashes …) makes the whole
// value unreadable, so that no declaration is kept whose meaning this reader might differ on
// from a browser's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::sanitize_detail {

enum class CSSTokenKind {
  kKeyword,   // a name: "bold", "solid", "微软雅黑"; lower-cased when ASCII
  kNumber,    // "12px", "-1.5em", "50%", "0"; see number and unit
  kHash,      // "#fff", "#a0b1c2": three, four, six or eight hex digits
  kString,    // a quoted text (a font name), without its quotes
  kFunction,  // "rgb(…)", "linear-gradient(…)": name lower-cased, its tokens in arguments
  kComma,
};

struct CSSToken {
  CSSTokenKind kind = CSSTokenKind::kKeyword;
  std::string text;  // keyword, hex digits, string content or function name
  double number = 0;
  std::string unit;  // lower-cased; "%" for percentages, "" for a bare number
  std::vector<CSSToken> arguments;
};

using CSSTokens = std::vector<CSSToken>;

// The tokens of a value, or nothing when the value holds anything outside the grammar above.
std::optional<CSSTokens> readCSSValue(std::string_view value);

}  // namespace nb::sanitize_detail
