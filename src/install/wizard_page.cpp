// The wizard page: install/index.html with the wizard's texts, languages and chosen language
// written into its script. Read and rewritten at every request.
#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/web/text.h"
#include "install/bundles.h"
#include "install/install_steps.h"
#include "platform/base/log.h"

namespace nb::install_detail {
namespace {

constexpr const char* kWizardPagePath = "./install/index.html";
// The marker includes the placeholder value after the comment, so the text takes the place of the
// "{}" instead of landing beside it.
constexpr std::string_view kBundleMarker = "/*__NB_INSTALL_I18N__*/{}";
constexpr std::string_view kEnglishBundleMarker = "/*__NB_INSTALL_I18N_EN__*/{}";
constexpr std::string_view kLanguagesMarker = "/*__NB_INSTALL_LANGS__*/";
constexpr std::string_view kLangMarker = "/*__NB_INSTALL_LANG__*/\"\"";

// Inserts the text as it stands, with no escapes to mind. A page without the marker is left
// unchanged.
void replaceFirst(std::string& page, std::string_view marker, const std::string& text) {
  size_t at = page.find(marker);
  if (at != std::string::npos) page.replace(at, marker.size(), text);
}

// RE2 reads backslashes in a rewrite string as escapes; JSON text holds them literally.
std::string literalRewrite(const std::string& text) {
  // A JSON "\n" goes in as "\\n" and RE2 turns it back into "\n". Undoubled, a backslash before a
  // digit would be read as a group reference.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string bundleJSON(const std::string& lang) {
  Result<InstallBundle> bundle = LoadInstallBundle(lang);
  // A bundle that does not load becomes an empty object, so the page is still served.
  return bundle ? toSafeJSON(Value(*bundle)) : "{}";
}

std::string languagesJSON() {
  Value list = Value::array();
  for (const std::string& code : ListInstallLanguages()) {
    // Each label is looked up in the language it names, not in the language of the page.
    list.push_back({{"code", code}, {"label", InstallTr(code, "lang.label", code)}});
  }
  return toSafeJSON(list);
}

Result<std::string> readWizardPage() {
  std::ifstream in(kWizardPagePath, std::ios::binary);
  if (!in) return Error(fmt::format("open {}: {}", kWizardPagePath, std::strerror(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error(fmt::format("read {}: {}", kWizardPagePath, std::strerror(errno)));
  return text.str();
}

}  // namespace

std::string rewriteWizardPage(std::string page, const WizardPageTexts& texts) {
  // Each step searches a page that already holds the earlier texts, so none of them may contain a
  // later marker.
  replaceFirst(page, kBundleMarker, texts.bundle);
  replaceFirst(page, kEnglishBundleMarker, texts.bundle_en);
  // Matches across line breaks and ends at the first "]", so the placeholder array must not
  // contain one inside.
  static const RE2 languages_pattern(R"(/\*__NB_INSTALL_LANGS__\*/\[[\s\S]*?\])");
  RE2::GlobalReplace(&page, languages_pattern,
                     literalRewrite(std::string(kLanguagesMarker) + texts.languages));
  replaceFirst(page, kLangMarker, toSafeJSON(Value(texts.lang)));
  return page;
}

bool ensureInstallWizardAllowed(Response&, const Request&) { return true; }

void serveInstallWizardHTML(App&, Request& req, Response& res) {
  std::string lang = ResolveInstallLang(&req);
  std::string query_lang = trimSpace(req.queryValue("lang"));
  if (!query_lang.empty()) {
    SetInstallLangCookie(res, query_lang);
    // The cookie only takes effect with the browser's next request, so this page takes its
    // language straight from the query.
    lang = InstallLangFolder(query_lang);
  }
  Result<std::string> page = readWizardPage();
  if (!page) {
    // The cause goes to the log only; the visitor gets a plain 404.
    logf("[install] failed to read install page: {}", page.error().message());
    res.text(404, "Install page not found");
    return;
  }
  WizardPageTexts texts{bundleJSON(lang), bundleJSON("en"), languagesJSON(), lang};
  res.html(200, rewriteWizardPage(std::move(*page), texts));
}

}  // namespace nb::install_detail
