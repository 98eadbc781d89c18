/*
 * Decides whether the value of a size attribute stays within the bound for its name. The name
 * picks a row of the rule table, the value is read into a number and a percent flag, and the flag
 * chooses which of the row's two limits applies. An unlisted name and an unreadable value both
 * give false.
 */
#include "body/sanitize/size_attribute.h"

#include <array>
#include <charconv>
#include <optional>

#include "body/sanitize/size_bounds.h"
#include "core/web/text.h"

namespace nb::sanitize_detail {

namespace {

struct SizeRule {
  std::string_view name;
  Bounds bounds;
};

// "size" reaches here only for a horizontal rule, where it is the rule's height.
constexpr std::array<SizeRule, 8> kSizeRules = {{{"width", kColumnSize},
                                                  {"height", kColumnSize},
                                                  {"size", kColumnSize},
                                                  {"border", kThin},
                                                  {"cellspacing", kThin},
                                                  {"cellpadding", {kSpacingPx, 0}},
                                                  {"hspace", {kSpacingPx, 0}},
                                                  {"vspace", {kSpacingPx, 0}}}};

struct PlainSize {
  double number = 0;
  bool percent = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "12", "12.5", "50%", "640px"; nothing for anything else.
std::optional<PlainSize> readPlainSize(std::string_view value) {
  value = trimView(value);
  size_t end = 0;
  while (end < value.size() && isDigit(value[end])) ++end;
  // The value must start with a digit, so an empty one, ".5" and "-3" all end here.
  if (end == 0) return std::nullopt;
  if (end < value.size() && value[end] == '.') {
    const size_t fraction = ++end;
    while (end < value.size() && isDigit(value[end])) ++end;
    // A point needs a digit after it: "12." is refused.
    if (end == fraction) return std::nullopt;
  }
  PlainSize size;
  if (std::from_chars(value.data(), value.data() + end, size.number).ptr != value.data() + end) {
    return std::nullopt;
  }
  const std::string_view unit = value.substr(end);
  size.percent = unit == "%";
  // A bare number passes with percent left false, so it is held to the pixel limit.
  if (!size.percent && !unit.empty() && toLower(unit) != "px") return std::nullopt;
  return size;
}

}  // namespace

bool isSizeAttributeWithin(std::string_view name, std::string_view value) {
  for (const SizeRule& rule : kSizeRules) {
    if (rule.name != name) continue;
    const std::optional<PlainSize> size = readPlainSize(value);
    if (!size) return false;
    // For width, "100%" meets the limit of 100, while "1153" exceeds 1152; a border of "1%" fails
    // because its percent limit is 0.
    return size->number <= (size->percent ? rule.bounds.max_percent : rule.bounds.max_px);
  }
  return false;
}

}  // namespace nb::sanitize_detail
