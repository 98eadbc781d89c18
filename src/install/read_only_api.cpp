// The install API endpoints that only read: agreement, version, translations, languages and
// the stored database settings.
#include <fstream>
#include <sstream>

#include "core/app/json_answer.h"
#include "core/web/agreement.h"
#include "core/web/assets.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "install/bundles.h"
#include "install/install_steps.h"

namespace nb::install_detail {
namespace {

// Answers the wizard's read requests: the agreement text, version and brand data, a language pack,
// the list of languages and the stored database settings. Each handler gathers its data and
// answers either through jsonOK or, where the wizard gets a plain object, through writeJSON. The
// language endpoints share the installer's language resolution, in which an explicit lang query
// value comes first for the pack.
Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error("read " + path);
  return text.str();
}

// The lang query value when given (mapped, whether or not a pack exists), else the resolved
// installer language.
std::string requestedInstallLang(const Request& req) {
  // Trimmed first, so a lang value of only spaces counts as not given.
  std::string query_lang = trimSpace(req.queryValue("lang"));
  return query_lang.empty() ? ResolveInstallLang(&req) : InstallLangFolder(query_lang);
}

std::string orDefault(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value;
}

}  // namespace

void apiInstallTerms(App&, Request& req, Response& res) {
  Result<std::string> text = readWholeFile(InstallAgreementPath());
  if (!text) return jsonErr(res, 500, installText(req, "api.t178"));
  jsonOK(res, Value{{"content", *text}}, "");
}

void apiInstallVersion(App&, Request&, Response& res) {
  Value data{{"version", std::string(kReleaseVersion)},
             {"release_time", std::string(kReleaseBuild)},
             {"copyright_meta", GetCopyrightMeta()}};
  // Brand entries are written last and replace a field above if they use the same key.
  for (const auto& [key, value] : GetBrandInfoMap()) data[key] = value;
  jsonOK(res, data, "");
}

void apiInstallI18n(App&, Request& req, Response& res) {
  std::string lang = requestedInstallLang(req);
  // Set before the pack is loaded, so the choice is stored even when the answer is 404.
  SetInstallLangCookie(res, lang);
  Result<InstallBundle> bundle = LoadInstallBundle(lang);
  if (!bundle) return res.text(404, "install language pack not found");
  writeJSON(res, Value(*bundle));
  // Five minutes, on the success path only; the 404 above returns before this.
  res.setHeader("Cache-Control", "public, max-age=300");
}

void apiInstallLanguages(App&, Request& req, Response& res) {
  Value languages = Value::array();
  for (const std::string& code : ListInstallLanguages()) {
    languages.push_back({{"code", code}, {"label", InstallTr(code, "lang.label", code)}});
  }
  writeJSON(res,
            Value{{"success", true},
                  {"data", {{"languages", languages}, {"default", ResolveInstallLang(&req)}}}});
}

void apiInstallDatabaseOptions(App&, Request& req, Response& res) {
  // The one endpoint in this group that closes after installation, because it shows the database
  // host, user and name.
  if (refusedWhenInstalled(req, res, "api.t179")) return;
  Result<ConfigPtr> loaded = config::Load(installConfigPath());
  // A configuration that cannot be loaded is no error here: the form then starts from a default
  // Config. The section is copied, so it outlives the temporary.
  const DatabaseConfig stored = loaded ? (*loaded)->Database : Config{}.Database;
  // Empty fields get a usual local value, such as port "3306". The password itself is not sent,
  // only whether one is stored, and one made of spaces counts as none.
  writeJSON(res, Value{{"success", true},
                       {"database_type", "mysql"},
                       {"mysql",
                        {{"host", orDefault(stored.Host, "127.0.0.1")},
                         {"port", orDefault(stored.Port, "3306")},
                         {"user", orDefault(stored.User, "root")},
                         {"database", orDefault(stored.Database, "nimbora")},
                         {"has_password", !trimSpace(stored.Password).empty()}}}});
}

}  // namespace nb::install_detail
