/*
 * Helpers that turn template values into text for scripts, and console navigation keys into icon
 * classes. The two script helpers reduce a value to plain JSON first and answer with a valid empty
 * literal if that throws, so the surrounding script still parses.
 */
#include "core/render/script_values.h"

#include <array>
#include <utility>

#include "core/db/database.h"
#include "core/web/text.h"
#include "platform/tmpl/template.h"

namespace nb {

std::string mustJSON(const Value& value) {
  try {
    return toSafeJSON(tmpl::toPlain(value));
  } catch (const std::exception&) {
    return "{}";
  }
}

// The value becomes text before it is encoded, so even a number comes out as a quoted string.
std::string jsStringLiteral(const Value& value) {
  try {
    return toSafeJSON(Value(AsString(tmpl::toPlain(value))));
  } catch (const std::exception&) {
    return "\"\"";
  }
}

std::string adminNavIcon(std::string_view key) {
  // The size must match the entries: spare slots would hold empty keys, and a blank key would then
  // match one and return no icon instead of "bx-cog".
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kIcons = {{
      {"dash", "bx-home-alt"},      {"admins", "bx-key"},           {"posts", "bx-file"},
      {"attach", "bx-image"},       {"boards", "bx-collection"},    {"attach_storage", "bx-cloud"},
      {"cats", "bx-category"},      {"reports", "bx-flag"},         {"tags", "bx-purchase-tag"},
      {"password", "bx-lock-alt"},  {"users", "bx-user"},           {"settings", "bx-slider-alt"},
      {"groups", "bx-shield"},      {"feed_pool", "bx-line-chart"}, {"stats", "bx-bar-chart-alt-2"},
      {"appearance", "bx-palette"}, {"trash", "bx-trash"},          {"ads", "bx-purchase-tag-alt"},
      {"pages", "bx-book-content"}, {"ann", "bx-broadcast"},        {"share", "bx-share-alt"},
      {"nav", "bx-menu-alt-left"},
  }};
  const std::string trimmed = trim(key);
  for (const auto& [nav_key, icon] : kIcons) {
    if (nav_key == trimmed) return std::string(icon);
  }
  return "bx-cog";
}

}  // namespace nb
