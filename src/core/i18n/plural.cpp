/*
 * Tries the form for one only when the count is exactly 1, falls back to the plain key, and then
 * writes the number over the first "%d".
 */
#include "core/i18n/plural.h"

#include "core/i18n/i18n.h"

namespace nb {

std::string TLangCount(std::string_view code, std::string_view key, int64_t count) {
  std::string text;
  if (count == 1) {
    const std::string one_key = std::string(key) + ".one";
    text = TLang(code, one_key);
    if (text == one_key) text.clear();  // no pack gives the form for one
  }
  if (text.empty()) text = TLang(code, key);
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
  return text;
}

}  // namespace nb
