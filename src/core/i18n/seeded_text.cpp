/*
 * Swaps texts that came from the set-up for the pack's wording as they are shown. The schema's
 * lookups turn a stored text into a pack key, and an empty key means the text passes through
 * unchanged. Single texts are returned as new strings, while the row version overwrites the
 * caller's row in place.
 */
#include "core/i18n/seeded_text.h"

#include "core/i18n/i18n.h"
#include "core/schema/schema.h"
#include "core/web/text.h"

namespace nb {

namespace {

// The pack's text under `key` in `lang`, or `stored` when there is no key or the pack lacks it.
std::string wordedOr(std::string_view lang, std::string_view key, std::string_view stored) {
  if (key.empty()) return std::string(stored);
  std::string worded = TLang(lang, key);
  // TLang answers with the key itself when no pack has the text, so that and a blank wording both
  // fall back to the stored text.
  if (worded == key || trimSpace(worded).empty()) return std::string(stored);
  return worded;
}

}  // namespace

std::string seededTextIn(std::string_view lang, std::string_view stored) {
  return wordedOr(lang, SeededTextKey(stored), stored);
}

std::string seededSettingIn(std::string_view lang, std::string_view setting,
                            std::string_view stored) {
  return wordedOr(lang, SeededSettingKey(setting, stored), stored);
}

void wordSeededColumns(std::string_view lang, Value& row,
                       std::initializer_list<std::string_view> columns) {
  if (!row.is_object()) return;
  for (std::string_view column : columns) {
    auto found = row.find(std::string(column));
    if (found == row.end() || !found->is_string()) continue;
    const std::string& stored = found->get_ref<const std::string&>();
    if (SeededTextKey(stored).empty()) continue;
    *found = seededTextIn(lang, stored);
  }
}

}  // namespace nb
