#include "core/i18n/i18n.h"
#include "core/render/render.h"

namespace nb {

Value buildI18nJS(std::string_view lang) {
  Value table = Value::object();
  const Dictionary dict = LangDict(lang);
  for (const auto& [key, text] : dict) {
    if (key.starts_with("js.") || key.starts_with("admin_users.ban_")) table[key] = text;
  }
  // Older scripts read these two without their "js." prefix.
  for (const char* key : {"captcha_required", "captcha_load_fail"}) {
    auto found = dict.find(std::string("js.") + key);
    if (found != dict.end()) table[key] = found->second;
  }
  return table;
}

}  // namespace nb
