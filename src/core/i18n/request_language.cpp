// The language of a request, the language cookies, the switcher and the /language/ files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "core/web/product.h"
#include "platform/base/log.h"

namespace fs = std::filesystem;

namespace nb {
namespace {

// The console and the reader pages keep separate cookies, so a switch in one does not change the
// language of the other.
constexpr const char* kUserLangCookie = "nb_lang";
constexpr const char* kAdminLangCookie = "nb_admin_lang";

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// never scanned.
bool startsWith(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The console speaks its operator's language on every path its pages reach: the pages, the
// console API and the console's uploads. The route decides, never the cookies a browser holds:
// a member's own API calls keep the member's language.
bool isConsoleRoute(const http::Request* req) {
  // Without a request the answer is no, which makes cookieNameFor choose the reader cookie.
  if (!req) return false;
  std::string_view path = req->path;
  return startsWith(path, "/admin") || startsWith(path, "/api/v1/admin/") ||
         startsWith(path, "/api/admin/");
}

const char* cookieNameFor(const http::Request* req) {
  return isConsoleRoute(req) ? kAdminLangCookie : kUserLangCookie;
}

// A repeated parameter counts by its first value; an absent and a blank one both give "", which
// callers take as not asked.
std::string firstQueryLang(const http::Request& req) {
  auto it = req.query().find("lang");
  if (it == req.query().end() || it->second.empty()) return "";
  return trim(it->second.front());
}

void plainAnswer(http::Response& res, int status, const std::string& text) {
  res.text(status, text + "\n");
}

// Collapses repeated '/' and resolves "." parts; ".." never reaches here.
std::string cleanPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  if (out.empty()) out = "/";
  // The final slash was lost with the empty parts and is put back: "/language//en/./" becomes
  // "/language/en/".
  if (path.size() > 1 && path.back() == '/' && out != "/") out += "/";
  return out;
}

}  // namespace

// The query wins even while switching is off, then the cookie if switching is on, then the
// default. A code without a pack falls through to the next source instead of failing. Each choice
// asks the store to load its pack before returning, so the lookups that follow can use it.
std::string ResolveLanguage(const http::Request* req) {
  I18n& store = GetI18n();
  if (!req) return store.DefaultLang();
  std::string root = I18nRoot();
  std::string q = firstQueryLang(*req);
  if (!q.empty()) {
    std::string code = normalizeLang(q);
    if (LanguagePackExists(root, code)) {
      store.LoadLanguage(code);
      return code;
    }
  }
  if (store.AllowSwitch()) {
    if (auto cookie = req->cookie(cookieNameFor(req))) {
      std::string code = normalizeLang(*cookie);
      if (LanguagePackExists(root, code)) {
        store.LoadLanguage(code);
        return code;
      }
    }
  }
  std::string def = store.DefaultLang();
  store.LoadLanguage(def);
  return def;
}

namespace {

// Enough for any browser's list; a longer header is read only this far.
constexpr size_t kMaxAcceptedLanguages = 16;

// The weight of one Accept-Language entry's parameters ("q=0.8"); 1 without one, 0 for nonsense.
double languageWeight(std::string_view params) {
  // The first weight found decides and other parameters are passed over: "level=1;q=0.5" gives
  // 0.5.
  for (size_t at = 0; at < params.size();) {
    size_t end = params.find(';', at);
    if (end == std::string_view::npos) end = params.size();
    std::string param = trim(params.substr(at, end - at));
    if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      char* stop = nullptr;
      const double q = std::strtod(param.c_str() + 2, &stop);
      // The number must use up the whole parameter and lie between 0 and 1, so "q=0.8x" and "q=2"
      // both weigh 0, which AcceptedLanguage never picks.
      return stop && *stop == '\0' && q >= 0 && q <= 1 ? q : 0;
    }
    at = end + 1;
  }
  return 1;
}

// A tag's pack: the tag itself normalised, else its primary subtag ("en-AU" -> "en").
std::string knownCodeOf(std::string_view tag,
                        const std::function<bool(const std::string&)>& known) {
  // "*" names no language, so it is left to the caller's default.
  if (tag.empty() || tag == "*") return "";
  std::string code = normalizeLang(tag);
  if (known(code)) return code;
  // Only what stands before the first dash is tried next. When zh-tw is not known, "zh-TW" falls
  // back to "zh", which normalises to zh-cn.
  const size_t dash = tag.find('-');
  if (dash == std::string_view::npos) return "";
  code = normalizeLang(tag.substr(0, dash));
  return known(code) ? code : "";
}

std::string loadedChoice(const I18n& store, std::string_view value) {
  std::string code = normalizeLang(value);
  return store.Loaded(code) ? code : "";
}

}  // namespace

// Keeps the best known entry in a single pass. For "de;q=0.9, en;q=0.8, fr" with en and fr known,
// de is passed over, en leads with 0.8, and fr with its implied weight of 1 replaces it.
std::string AcceptedLanguage(std::string_view header,
                             const std::function<bool(const std::string&)>& known) {
  std::string best;
  double best_weight = 0;
  size_t entries = 0;
  for (size_t at = 0; at < header.size() && entries < kMaxAcceptedLanguages; ++entries) {
    size_t end = header.find(',', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view entry = header.substr(at, end - at);
    // Moves on before the continue statements below, so a skipped entry cannot hold the loop in
    // place.
    at = end + 1;
    const size_t semicolon = entry.find(';');
    const double weight =
        semicolon == std::string_view::npos ? 1 : languageWeight(entry.substr(semicolon + 1));
    // The strict comparison leaves ties with the earlier entry and, as the best weight starts at
    // 0, shuts out entries weighted 0. It also spares the pack lookup for entries that could not
    // win.
    if (weight <= best_weight) continue;
    std::string code = knownCodeOf(trim(entry.substr(0, semicolon)), known);
    if (code.empty()) continue;
    best = std::move(code);
    best_weight = weight;
  }
  return best;
}

std::string ResolveLoadedLanguage(const http::Request& req) {
  // The const reference allows only the store's reading members here, so this path cannot load a
  // pack by way of it.
  const I18n& store = GetI18n();
  if (std::string q = firstQueryLang(req); !q.empty()) {
    if (std::string code = loadedChoice(store, q); !code.empty()) return code;
  }
  if (store.AllowSwitch()) {
    if (auto cookie = req.cookie(cookieNameFor(&req))) {
      if (std::string code = loadedChoice(store, *cookie); !code.empty()) return code;
    }
  }
  std::string accepted = AcceptedLanguage(
      req.header("Accept-Language"), [&store](const std::string& code) { return store.Loaded(code); });
  return accepted.empty() ? store.DefaultLang() : accepted;
}

void LoadAllLanguagePacks() {
  I18n& store = GetI18n();
  for (const std::string& code : ListLanguagePacks(I18nRoot())) {
    // A pack that fails is logged and the loop goes on, so one bad pack does not keep the others
    // from loading.
    if (Error err = store.LoadLanguage(code)) logf("[i18n] load {}: {}", code, err.message());
  }
}

void SetNamedLanguageCookie(http::Response& res, std::string_view name, std::string_view code) {
  http::Cookie c;
  // A blank name falls back to the reader cookie.
  c.name = trim(name).empty() ? std::string(kUserLangCookie) : std::string(name);
  c.value = normalizeLang(code);
  c.path = "/";
  // 365 days in seconds (365 * 86400).
  c.max_age = 31536000;
  c.same_site = "Lax";
  res.setCookie(c);
}

// Remembers a language asked for in the query under the cookie name that ResolveLanguage reads on
// the same kind of route. While switching is off the query still sets the language of its own
// request, but nothing is stored. The pack check keeps made-up codes out of the cookie.
void ApplyLangQueryCookie(http::Response& res, const http::Request& req) {
  if (!IsLanguageSwitchAllowed()) return;
  std::string q = firstQueryLang(req);
  if (q.empty()) return;
  std::string code = normalizeLang(q);
  if (!LanguagePackExists(I18nRoot(), code)) return;
  SetNamedLanguageCookie(res, cookieNameFor(&req), code);
}

// Keeps the page's path and its other parameters, so a switch stays on the same view:
// "page=2&ok=1" keeps page and loses ok. An existing lang value is replaced, not doubled.
std::string buildLangSwitchURL(const http::Request* req, std::string_view code) {
  if (!req) return "/?lang=" + std::string(code);
  static const std::set<std::string> drop = {"ok", "err", "n", "skip", "id", "login", "flash"};
  http::Values params;
  for (const auto& [k, vs] : req->query()) {
    if (!drop.count(k)) params[k] = vs;
  }
  params["lang"] = {std::string(code)};
  return req->path + "?" + http::encodeValues(params);
}

void AttachLangSwitcher(const http::Request* req, Value& data) {
  if (!data.is_object()) return;
  // Set before the early returns, so each of them leaves the switcher hidden. The current language
  // and the options are filled in only when this turns true, so a template must test it before
  // reading them.
  data["LangSwitcherShow"] = false;
  if (!IsLanguageSwitchAllowed()) return;
  data["LangSwitcherCookieName"] = cookieNameFor(req);
  auto packs = ListLanguagePacks(I18nRoot());
  if (packs.size() < 2) return;
  // Normalised like the pack codes below, since "Active" is a plain string comparison.
  std::string current = data.contains("Lang") && data["Lang"].is_string()
                            ? normalizeLang(data["Lang"].get<std::string>())
                            : normalizeLang(GetI18n().DefaultLang());
  Value options = Value::array();
  for (const auto& pack : packs) {
    std::string c = normalizeLang(pack);
    options.push_back({{"Folder", c},
                       {"Label", LanguagePackNativeName(c)},
                       {"FlagIconURL", LangPackFlagIconURL(c)},
                       {"URL", buildLangSwitchURL(req, c)},
                       {"Active", c == current}});
  }
  if (options.size() < 2) return;
  data["LangSwitcherShow"] = true;
  data["LangSwitcherCurrent"] = current;
  data["LangSwitcherCurrentLabel"] = LanguagePackNativeName(current);
  data["LangSwitcherCurrentFlagIconURL"] = LangPackFlagIconURL(current);
  data["LangSwitcherOptions"] = options;
}

// True means the response has been written, refusals included, so the caller must not answer
// again. "/language/en/en.svg" splits into the code "en" and the file "en.svg".
bool serveLanguagePackAsset(http::Response& res, const http::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") {
    plainAnswer(res, 405, "Method Not Allowed");
    return true;
  }
  if (req.path.find("..") != std::string::npos) {
    plainAnswer(res, 403, "forbidden");
    return true;
  }
  std::string path = cleanPath(req.path);
  const std::string prefix = "/language/";
  if (path.rfind(prefix, 0) != 0) return false;
  std::string rest = path.substr(prefix.size());
  size_t slash = rest.find('/');
  std::string code_part = slash == std::string::npos ? rest : rest.substr(0, slash);
  std::string file = slash == std::string::npos ? "" : rest.substr(slash + 1);
  std::string lower = file;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // Only an .svg directly inside a pack folder is served; asking for common.json or a deeper path
  // gives 403. The suffix test ignores case.
  if (code_part.empty() || file.empty() || file.find('/') != std::string::npos ||
      lower.size() < 4 || lower.substr(lower.size() - 4) != ".svg") {
    plainAnswer(res, 403, "forbidden");
    return true;
  }
  std::string code = normalizeLang(code_part);
  std::string root = I18nRoot();
  if (!LanguagePackExists(root, code)) {
    plainAnswer(res, 404, "404 page not found");
    return true;
  }
  std::error_code ec;
  // Both paths have their links resolved before they are compared, so a link that leads out of the
  // language root is caught. With the root /srv/language, a target that resolves to /etc/x.svg
  // gives "../../etc/x.svg", whose first part is ".." and is refused.
  fs::path abs_root = fs::weakly_canonical(fs::absolute(root), ec);
  fs::path target = fs::weakly_canonical(fs::absolute(fs::path(root) / code / file), ec);
  auto rel = target.lexically_relative(abs_root);
  if (ec || rel.empty() || *rel.begin() == "..") {
    plainAnswer(res, 403, "forbidden");
    return true;
  }
  if (!fs::is_regular_file(target, ec)) {
    plainAnswer(res, 404, "404 page not found");
    return true;
  }
  http::serveFile(req, res, target.string());
  // These headers go only on full, partial and not-modified answers, so an error is not labelled
  // as an image or kept by caches for a day (86400 seconds).
  if (res.status == 200 || res.status == 206 || res.status == 304) {
    res.setHeader("Content-Type", "image/svg+xml; charset=utf-8");
    res.setHeader("Cache-Control", "public, max-age=86400");
  }
  return true;
}

// Needs an open database; without one the store keeps the values it has. A blank setting means the
// product's locale. A default whose pack is missing is logged and the earlier default stays, while
// the switch setting is still applied, on only for exactly "1".
void BootstrapSiteLanguage() {
  I18n& store = GetI18n();
  if (!DB()) return;
  std::string fallback = GetDefaultLocale();
  std::string code = trim(GetSetting("language_default", fallback));
  if (code.empty()) code = fallback;
  if (auto applied = ApplySiteLanguage("", code); !applied) {
    logf("[i18n] bootstrap default {}: {}", code, applied.error().message());
  }
  store.SetAllowSwitch(GetSetting("language_allow_switch", "0") == "1");
}

}  // namespace nb
