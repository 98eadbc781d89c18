#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "platform/tmpl/template.h"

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

// A language pack never changes once loaded, so each language's script table is written out
// once and every page takes the finished text.
Value i18nScriptTable(std::string_view lang) {
  static std::shared_mutex mu;
  static std::map<std::string, std::string, std::less<>> written;
  const std::string code = normalizeLang(lang);
  {
    std::shared_lock lock(mu);
    if (auto it = written.find(code); it != written.end()) return tmpl::trustedJS(it->second);
  }
  std::string json = toSafeJSON(buildI18nJS(code));
  std::unique_lock lock(mu);
  auto [it, added] = written.emplace(code, std::move(json));
  return tmpl::trustedJS(it->second);
}

}  // namespace nb
