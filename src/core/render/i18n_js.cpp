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

// The pack file whose "js.said." keys word the answers to writing: uploads, posts, comments,
// sign-in and account changes. Only the pages that run the writing scripts carry them.
constexpr std::string_view kWritingAnswersFile = "server_messages.json";

struct PackKeys {
  std::set<std::string> console;       // the keys of the console's files (admin*.json)
  std::set<std::string> list_answers;  // the answer keys of every other public file
};

PackKeys packKeys(const std::string& code) {
  PackKeys keys;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(I18nRoot()) / code, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->path().extension() != ".json") continue;
    const bool console = name.starts_with("admin");
    // install.json is the wizard's own bundle, not part of the site's pack.
    if (name == kWritingAnswersFile || name == "install.json") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const Value object = Value::parse(text.str(), nullptr, false);
    if (!object.is_object()) continue;
    for (const auto& item : object.items()) {
      if (console) {
        keys.console.insert(item.key());
      } else if (answerKey(item.key())) {
        keys.list_answers.insert(item.key());
      }
    }
  }
  return keys;
}

bool belongsTo(ScriptPages pages, const std::string& key, const PackKeys& keys) {
  const bool console_key = keys.console.contains(key);
  switch (pages) {
    case ScriptPages::kConsole:
      return console_key || answerKey(key);
    case ScriptPages::kWriting:
      return !console_key;
    case ScriptPages::kPublic:
      return !console_key && (!answerKey(key) || keys.list_answers.contains(key));
  }
  return false;
}

}  // namespace

Value buildI18nJS(std::string_view lang, ScriptPages pages) {
  Value table = Value::object();
  const std::string code = normalizeLang(lang);
  const Dictionary dict = LangDict(code);
  const PackKeys keys = packKeys(code);
  for (const auto& [key, text] : dict) {
    if (scriptKey(key) && belongsTo(pages, key, keys)) table[key] = text;
  }
  // Older scripts read these two without their "js." prefix.
  for (const char* key : {"captcha_required", "captcha_load_fail"}) {
    auto found = dict.find(std::string("js.") + key);
    if (found != dict.end()) table[key] = found->second;
  }
  return table;
}

ScriptPages scriptPagesOf(std::string_view template_name) {
  static constexpr std::string_view kWritingPages[] = {
      "template/default/public/thread.html",   "template/default/public/post.html",
      "template/default/public/login.html",    "template/default/public/register.html",
      "template/default/public/reset.html",
  };
  if (template_name.starts_with("template/default/user/")) return ScriptPages::kWriting;
  for (std::string_view page : kWritingPages) {
    if (template_name == page) return ScriptPages::kWriting;
  }
  return ScriptPages::kPublic;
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
