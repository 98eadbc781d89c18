#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <utility>

#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/render/script_texts.h"
#include "platform/tmpl/template.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

bool scriptKey(const std::string& key) {
  return key.starts_with("js.") || key.starts_with("admin_users.ban_");
}

bool answerKey(const std::string& key) { return key.starts_with("js.said."); }

// The keys of the console's files of a language's pack.
std::set<std::string> consoleKeys(const std::string& code) {
  std::set<std::string> keys;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(I18nRoot()) / code, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("admin") || it->path().extension() != ".json") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const Value object = Value::parse(text.str(), nullptr, false);
    if (!object.is_object()) continue;
    for (const auto& item : object.items()) keys.insert(item.key());
  }
  return keys;
}

bool belongsTo(ScriptPages pages, const std::string& key, bool console_key) {
  if (pages == ScriptPages::kConsole) return console_key || answerKey(key);
  return !console_key;
}

}  // namespace

Value buildI18nJS(std::string_view lang, ScriptPages pages) {
  Value table = Value::object();
  const std::string code = normalizeLang(lang);
  const Dictionary dict = LangDict(code);
  const std::set<std::string> console = consoleKeys(code);
  for (const auto& [key, text] : dict) {
    if (scriptKey(key) && belongsTo(pages, key, console.contains(key))) table[key] = text;
  }
  // Older scripts read these two without their "js." prefix.
  for (const char* key : {"captcha_required", "captcha_load_fail"}) {
    auto found = dict.find(std::string("js.") + key);
    if (found != dict.end()) table[key] = found->second;
  }
  return table;
}

Value buildI18nJS(std::string_view lang) { return buildI18nJS(lang, ScriptPages::kPublic); }

// A language pack never changes once loaded, so each language's script table is written out
// once for each kind of page and every page takes the finished text.
Value i18nScriptTable(std::string_view lang, ScriptPages pages) {
  static std::shared_mutex mu;
  static std::map<std::pair<std::string, ScriptPages>, std::string> written;
  const auto key = std::make_pair(normalizeLang(lang), pages);
  {
    std::shared_lock lock(mu);
    if (auto it = written.find(key); it != written.end()) return tmpl::trustedJS(it->second);
  }
  std::string json = toSafeJSON(buildI18nJS(key.first, pages));
  std::unique_lock lock(mu);
  auto [it, added] = written.emplace(key, std::move(json));
  return tmpl::trustedJS(it->second);
}

Value i18nScriptTable(std::string_view lang) { return i18nScriptTable(lang, ScriptPages::kPublic); }

}  // namespace nb
