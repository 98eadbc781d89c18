#pragma once
// Language packs under language/, the language of each request, and translation with the
// fallback chain: the asked language, the site default, then zh-cn, then the key itself.
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

using Dictionary = std::map<std::string, std::string>;

// Trimmed, lower-cased, '_' -> '-', aliases folded ("zh", "cn", "zh-hans" -> "zh-cn";
// "en-gb", "en-us" -> "en"); never empty ("" -> "zh-cn").
std::string normalizeLang(std::string_view code);
// A code names a pack only when it is a plain folder name.
bool plainFolderName(std::string_view name);

class I18n {
 public:
  I18n(std::string lang_dir, std::string default_lang);

  Error LoadLanguage(std::string_view code);
  std::string DefaultLang() const;
  void SetDefaultLang(std::string_view code);
  std::string T(std::string_view key) const;
  std::string Translate(std::string_view code, std::string_view key) const;
  Dictionary Dict(std::string_view code) const;  // copy; empty when not loaded
  const std::string& LangDir() const { return lang_dir_; }
  bool AllowSwitch() const;
  void SetAllowSwitch(bool on);
  // Whether the pack of `code` (normalised already) is loaded: a look that never reads the disk.
  bool Loaded(std::string_view code) const;

 private:
  Error loadLanguageLocked(const std::string& code);
  const std::string* lookupLocked(const std::string& code, std::string_view key) const;

  const std::string lang_dir_;
  std::string default_lang_;
  bool allow_switch_ = false;
  std::map<std::string, Dictionary> translations_;
  mutable std::shared_mutex mu_;
};

I18n& InitI18n(const std::string& root, const std::string& default_code);
I18n& GetI18n();
std::string I18nRoot();

bool LanguagePackExists(const std::string& root, std::string_view code);
std::vector<std::string> ListLanguagePacks(const std::string& root);
std::string LanguagePackNativeName(std::string_view code);
std::string LangPackFlagIconURL(std::string_view code);
// Each: {"code", "native_name", "flag_icon_url", "active"}.
Value ListLanguagePackInfos(const std::string& root, std::string_view active);

void BootstrapSiteLanguage();
// (effective default, error)
Result<std::string> ApplySiteLanguage(const std::string& root, std::string_view code);
void SetLanguageSwitchAllowed(bool on);
bool IsLanguageSwitchAllowed();

std::string ResolveLanguage(const http::Request* req);
inline std::string ResolveLanguage(const http::Request& req) { return ResolveLanguage(&req); }
std::string TLang(std::string_view code, std::string_view key);
// The language of a request as ResolveLanguage takes it (the `lang` query value, then the
// language cookie where the site lets readers switch), then the first language of its
// Accept-Language that has a pack, else the default; only packs loaded already count, so it
// neither reads the disk nor loads a pack: for answers given when the server is too busy.
std::string ResolveLoadedLanguage(const http::Request& req);
// The first language of an Accept-Language value, by weight and then by order, that `known`
// takes (as a normalised code, or by its primary subtag); "" for none. Reads a bounded number of
// entries: the header is outside input.
std::string AcceptedLanguage(std::string_view header,
                             const std::function<bool(const std::string&)>& known);
// Loads every pack under the language root, so that ResolveLoadedLanguage knows them all.
void LoadAllLanguagePacks();
void ApplyLangQueryCookie(http::Response& res, const http::Request& req);
void SetNamedLanguageCookie(http::Response& res, std::string_view name, std::string_view code);
std::string HTMLLangAttr(std::string_view code);
Dictionary LangDict(std::string_view code);
// Adds LangSwitcher* keys to the page data (reads its "Lang").
void AttachLangSwitcher(const http::Request* req, Value& data);
std::string buildLangSwitchURL(const http::Request* req, std::string_view code);
// The /language/ file server; false when the path is not its business.
bool serveLanguagePackAsset(http::Response& res, const http::Request& req);

}  // namespace nb
