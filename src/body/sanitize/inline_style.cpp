#include "body/sanitize/inline_style.h"

#include <algorithm>
#include <array>
#include <vector>

#include "body/sanitize/url_check.h"
#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

constexpr std::array<std::string_view, 3> kColourProperties = {"color", "background",
                                                               "background-color"};

// Properties that would let a body leave its box: with them a post can lay a fixed or
// absolutely placed layer (a link of its own) over the whole page, or move itself over it.
constexpr std::array<std::string_view, 4> kPlacementProperties = {"position", "z-index",
                                                                  "translate", "inset"};
// Property names that start with these (prefixed and long-hand forms included) are placement
// too: transform, -webkit-transform, transform-origin, inset-block-start …
constexpr std::array<std::string_view, 5> kPlacementPrefixes = {
    "transform", "-webkit-transform", "-moz-transform", "-ms-transform", "inset-"};

// Viewport-relative lengths: a box sized by them follows the window, not the post.
constexpr std::array<std::string_view, 18> kViewportUnits = {
    "vw",  "vh",  "vi",  "vb",  "vmin",  "vmax",  "svw",  "svh",  "lvw",
    "lvh", "dvw", "dvh", "svi", "svb",   "lvi",   "lvb",  "dvi",  "dvb"};

// Words that must not appear in a declaration once white space is removed and letters are
// lower-cased.
constexpr std::array<std::string_view, 8> kScriptableMarks = {
    "\\", "/*", "expression(", "javascript:", "vbscript:", "behavior", "-moz-binding", "@import"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Splits at the semicolons that stand outside quotes and parentheses. An unbalanced quote or
// parenthesis keeps the rest of the text in one declaration.
std::vector<std::string_view> splitDeclarations(std::string_view style) {
  std::vector<std::string_view> declarations;
  size_t start = 0;
  char quote = 0;
  int depth = 0;
  for (size_t i = 0; i < style.size(); ++i) {
    char c = style[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (c == ';' && depth == 0) {
      declarations.push_back(style.substr(start, i - start));
      start = i + 1;
    }
  }
  declarations.push_back(style.substr(start));
  return declarations;
}

std::string propertyName(std::string_view declaration) {
  size_t colon = declaration.find(':');
  if (colon == std::string_view::npos) return "";
  return toLower(trim(declaration.substr(0, colon)));
}

std::string compactLower(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!isSpace(c)) compact.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return compact;
}

// Every url(…) argument, without its quotes, must be a safe address.
bool hasOnlySafeURLs(std::string_view compact) {
  for (size_t at = compact.find("url("); at != std::string_view::npos;) {
    size_t begin = at + 4;
    size_t end = std::min(compact.find(')', begin), compact.size());
    std::string_view argument = compact.substr(begin, end - begin);
    if (!argument.empty() && (argument.front() == '"' || argument.front() == '\'')) {
      argument.remove_prefix(1);
    }
    if (!argument.empty() && (argument.back() == '"' || argument.back() == '\'')) {
      argument.remove_suffix(1);
    }
    if (!isSafeURL(argument)) return false;
    at = compact.find("url(", end);
  }
  return true;
}

bool isScriptable(std::string_view declaration) {
  std::string compact = compactLower(declaration);
  for (std::string_view mark : kScriptableMarks) {
    if (compact.find(mark) != std::string::npos) return true;
  }
  return !hasOnlySafeURLs(compact);
}

template <size_t N>
bool namesOneOf(std::string_view declaration, const std::array<std::string_view, N>& names) {
  const std::string name = propertyName(declaration);
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isPlacement(std::string_view declaration) {
  if (namesOneOf(declaration, kPlacementProperties)) return true;
  const std::string name = propertyName(declaration);
  return std::any_of(kPlacementPrefixes.begin(), kPlacementPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// True when a number in the value carries a viewport unit ("100vw", "50.5dvh"; also the
// units vmin, vmax and their small, large and dynamic forms).
bool usesViewportUnits(std::string_view declaration) {
  const std::string compact = compactLower(declaration);
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (!((c >= '0' && c <= '9') || c == '.')) continue;
    size_t end = i + 1;
    while (end < compact.size() && isLetter(compact[end])) ++end;
    const std::string_view unit = std::string_view(compact).substr(i + 1, end - i - 1);
    if (std::find(kViewportUnits.begin(), kViewportUnits.end(), unit) != kViewportUnits.end()) {
      return true;
    }
  }
  return false;
}

bool isBlankOrSemicolons(char c) { return isSpace(c) || c == ';'; }

}  // namespace

std::string scrubInlineStyle(std::string_view style) {
  std::string kept;
  for (std::string_view declaration : splitDeclarations(style)) {
    if (trim(declaration).empty() || namesOneOf(declaration, kColourProperties) ||
        isPlacement(declaration) || usesViewportUnits(declaration) ||
        isScriptable(declaration)) {
      continue;
    }
    if (!kept.empty()) kept.push_back(';');
    kept.append(declaration);
  }
  size_t begin = 0;
  size_t end = kept.size();
  while (begin < end && isBlankOrSemicolons(kept[begin])) ++begin;
  while (end > begin && isBlankOrSemicolons(kept[end - 1])) --end;
  return kept.substr(begin, end - begin);
}

}  // namespace nb::sanitize_detail
