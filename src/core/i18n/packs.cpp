// The store, pack listing, native names and flag images.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "core/web/product.h"
#include "platform/base/log.h"

namespace fs = std::filesystem;

namespace nb {
namespace {

// The error_code overload makes a missing or unreadable folder count as no pack instead of
// throwing.
bool holdsCommon(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "common.json", ec);
}

// The pointer is set only inside call_once, so threads that arrive during the first set-up wait
// for it and none sees a half-built store.
std::once_flag store_once;
I18n* store = nullptr;

}  // namespace

// Only the first call's root and default count; later calls get the same store whatever they pass.
// A caller with its own root must therefore run before anything reaches GetI18n, which passes
// "./language" itself.
I18n& InitI18n(const std::string& root, const std::string& default_code) {
  std::call_once(store_once, [&] {
    std::string r = root.empty() ? "./language" : root;
    std::string d = normalizeLang(default_code.empty() ? GetDefaultLocale() : default_code);
    store = new I18n(r, d);  // lives for the whole process
    if (Error err = store->LoadLanguage(d)) logf("[i18n] load default {}: {}", d, err.message());
    // Lookups fall back to zh-cn after the site default, so its pack is loaded beside any other
    // default.
    if (d != "zh-cn") store->LoadLanguage("zh-cn");
  });
  return *store;
}

I18n& GetI18n() { return InitI18n("./language", ""); }

std::string I18nRoot() {
  std::string r = trim(GetI18n().LangDir());
  return r.empty() ? "./language" : r;
}

// Tries the folder as written, then under its normalised name: "en_US" looks for en_US and then
// for en. The name is checked before it joins a path, because codes from queries and cookies
// arrive here.
bool LanguagePackExists(const std::string& root, std::string_view code) {
  std::string trimmed = trim(code);
  if (!plainFolderName(trimmed)) return false;
  fs::path base = root.empty() ? fs::path("./language") : fs::path(root);
  if (holdsCommon(base / trimmed)) return true;
  std::string normalised = normalizeLang(trimmed);
  return normalised != trimmed && plainFolderName(normalised) && holdsCommon(base / normalised);
}

// Gives sorted codes without duplicates. With folders "en" and "en-US" both normalise to "en",
// which is listed once; with "en-US" alone there is no "en" folder to point at, so the folder's
// own name is listed. A root that cannot be opened gives an empty list.
std::vector<std::string> ListLanguagePacks(const std::string& root) {
  fs::path base = root.empty() ? fs::path("./language") : fs::path(root);
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> listed;
  auto has = [&](const std::string& c) {
    return std::find(listed.begin(), listed.end(), c) != listed.end();
  };
  for (const auto& raw : names) {
    std::string name = trim(raw);
    if (name.empty() || name[0] == '.' || !holdsCommon(base / raw)) continue;
    std::string n = normalizeLang(name);
    if (has(n)) continue;
    if (plainFolderName(n) && holdsCommon(base / n)) {
      listed.push_back(n);
    } else if (!has(name)) {
      listed.push_back(name);
    }
  }
  std::sort(listed.begin(), listed.end());
  return listed;
}

std::string LanguagePackNativeName(std::string_view code) {
  std::string c = normalizeLang(code);
  GetI18n().LoadLanguage(c);
  std::string name = trim(TLang(c, "lang.pack.label"));
  // A lookup that returns the key itself found no label along the chain, so the built-in names and
  // then the bare code take over.
  if (!name.empty() && name != "lang.pack.label") return name;
  if (c == "en") return "English";
  if (c == "zh-cn") return "简体中文";
  return c;
}

// Looks for the part after the last dash ("zh-cn" gives cn.svg), then for the whole code ("en"
// gives en.svg), then takes the alphabetically first .svg in the folder; "" when there is none.
// The URLs have the one-folder shape that serveLanguagePackAsset accepts.
std::string LangPackFlagIconURL(std::string_view code) {
  std::string c = normalizeLang(code);
  if (!plainFolderName(c)) return "";
  fs::path dir = fs::path(I18nRoot()) / c;
  std::error_code ec;
  size_t dash = c.rfind('-');
  if (dash != std::string::npos) {
    std::string stem = trim(c.substr(dash + 1));
    if (!stem.empty() && fs::is_regular_file(dir / (stem + ".svg"), ec)) {
      return "/language/" + c + "/" + stem + ".svg";
    }
  }
  if (fs::is_regular_file(dir / (c + ".svg"), ec)) return "/language/" + c + "/" + c + ".svg";
  std::vector<std::string> svgs;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The lower-cased copy serves only the suffix test; the URL keeps the real name, since the
    // file system may tell case apart.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (it->is_regular_file(ec) && lower.size() > 4 && lower.substr(lower.size() - 4) == ".svg") {
      svgs.push_back(name);
    }
  }
  if (svgs.empty()) return "";
  // Directory order is unspecified, so taking the smallest name keeps the choice the same from
  // call to call.
  return "/language/" + c + "/" + *std::min_element(svgs.begin(), svgs.end());
}

// Both sides are normalised before they are compared, because a listed code can be a raw folder
// name.
Value ListLanguagePackInfos(const std::string& root, std::string_view active) {
  std::string a = normalizeLang(active);
  Value list = Value::array();
  for (const auto& code : ListLanguagePacks(root)) {
    list.push_back({{"code", code},
                    {"native_name", LanguagePackNativeName(code)},
                    {"flag_icon_url", LangPackFlagIconURL(code)},
                    {"active", normalizeLang(code) == a}});
  }
  return list;
}

// An empty code changes nothing and reports the current default. The pack is checked before the
// store is touched, so a failure leaves the old default in place, and the answer is read back from
// the store instead of echoing the argument.
Result<std::string> ApplySiteLanguage(const std::string& root, std::string_view code) {
  std::string trimmed = trim(code);
  if (trimmed.empty()) return GetI18n().DefaultLang();
  std::string r = root.empty() ? I18nRoot() : root;
  if (!LanguagePackExists(r, trimmed)) {
    return Error(fmt::format("language pack not found: {}", trimmed));
  }
  GetI18n().SetDefaultLang(trimmed);
  return GetI18n().DefaultLang();
}

void SetLanguageSwitchAllowed(bool on) { GetI18n().SetAllowSwitch(on); }
bool IsLanguageSwitchAllowed() { return GetI18n().AllowSwitch(); }

std::string TLang(std::string_view code, std::string_view key) {
  return GetI18n().Translate(code, key);
}

Dictionary LangDict(std::string_view code) {
  std::string c = normalizeLang(code);
  GetI18n().LoadLanguage(c);
  return GetI18n().Dict(c);
}

// Upper-cases the second part only when there is exactly one dash, so "pt-br" becomes "pt-BR";
// other shapes come back just normalised.
std::string HTMLLangAttr(std::string_view code) {
  std::string c = normalizeLang(code);
  if (c == "en") return "en";
  if (c == "zh-cn") return "zh-CN";
  size_t dash = c.find('-');
  if (dash != std::string::npos && c.find('-', dash + 1) == std::string::npos) {
    std::string second = c.substr(dash + 1);
    std::transform(second.begin(), second.end(), second.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return c.substr(0, dash) + "-" + second;
  }
  return c;
}

}  // namespace nb
