#pragma once
// The install wizard's own texts: one flat JSON file install.json in each language folder
// under ./language, apart from the site's language packs. Bundles are cached for the life of
// the process once read.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

using InstallBundle = std::map<std::string, std::string>;

// Lower-cased and trimmed; "zh", "zh_cn", "zh-hans" -> "zh-cn"; "en-gb", "en-us", "en_us" ->
// "en"; anything else as it is (the empty text stays empty).
std::string InstallLangFolder(std::string_view code);

// The mapped code is a plain folder name holding install.json below ./language.
bool installLangPackExists(std::string_view code);

// Folders holding install.json, sorted ascending.
std::vector<std::string> ListInstallLanguages();

// The lang query value, the nb_install_lang cookie, the build's default locale, the first
// installer language, "zh-cn": the first that names an installer language. Never empty.
std::string ResolveInstallLang(const http::Request* req);

// Sets nb_install_lang (one year, SameSite Lax, readable by scripts) for an existing installer
// language; does nothing otherwise.
void SetInstallLangCookie(http::Response& res, std::string_view code);

// The bundle of the language, or of the first installer language when it has none; the error
// "file does not exist" when there is no installer language at all.
Result<InstallBundle> LoadInstallBundle(std::string_view code);

// The bundle's text for the key, trimmed, or the fallback when it is missing or blank.
std::string InstallTr(std::string_view code, std::string_view key, std::string_view fallback);

// A file holding one JSON object of texts.
Result<InstallBundle> loadJSONMap(const std::string& path);

// Forgets every cached bundle (tests switch working folders).
void clearInstallBundleCacheForTesting();

}  // namespace nb
