// The site-page content store: sources, merging and overlay files.
#include "site/pages/public_pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/schema/schema.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "platform/base/json.h"
#include "site/pages/cache_files.h"
#include "site/pages/site_pages_custom.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Relative to the process's working directory, so starting the program elsewhere makes it look for
// overlays elsewhere.
constexpr std::string_view kOverlayRoot = "./cache/public_pages";

bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

std::string publicPageFallbackLang() { return normalizeLang(GetDefaultLocale()); }

// A JSON object of texts; any fault (missing, unreadable, not an object, a member that is not
// a text) gives an empty map.
PublicPageContent readJSONStringMap(const std::string& path) {
  std::optional<std::string> text = detail::readFileSkippingBOM(path);
  if (!text) return {};
  Value parsed = Value::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  PublicPageContent content;
  for (auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return {};
    content[key] = value.get<std::string>();
  }
  return content;
}

// Later non-blank values win; the value kept is the one written, untrimmed.
void mergeStringMaps(PublicPageContent& into, const PublicPageContent& later) {
  for (const auto& [key, value] : later) {
    // A blank value never erases an earlier one: a title "About" followed by a blank title stays
    // "About". A key that is blank in each source is not created at all, which is why
    // ensureTitleAndBody exists.
    if (!isBlank(value)) into[key] = value;
  }
}

PublicPageContent loadPublicPageLanguageFile(const std::string& lang, const std::string& stem) {
  // Both parts are checked before they become path components. A bad one gives an empty map, the
  // same as a missing file, so callers need no separate error path.
  if (!detail::isSafeLangComponent(lang) || !detail::isSafeStemComponent(stem)) return {};
  const fs::path file = fs::path(I18nRoot()) / lang / "public" / (stem + ".json");
  return readJSONStringMap(file.string());
}

// A title or body that still equals one the set-up stored (in either of its languages) was
// never written by the operator: the page's own language file speaks instead.
PublicPageContent withoutSetUpTexts(PublicPageContent content, const std::string& stem) {
  // Custom pages have no set-up texts to recognise, so their content passes through unchanged.
  if (!IsBuiltinPublicPageStem(stem)) return content;
  for (std::string_view key : {kPublicPageTitleKey, kPublicPageBodyKey}) {
    auto found = content.find(std::string(key));
    // The comparison uses the trimmed text, so added outer spaces do not turn a set-up text into
    // an operator's one. Erasing the key lets the text merged earlier stand.
    if (found != content.end() && IsFactoryPageText(stem, trimSpace(found->second))) {
      content.erase(found);
    }
  }
  return content;
}

// The row has no language column, so its texts are merged in whatever language is asked for. That
// makes the set-up filter essential: without it, one language's stored default would cover the
// other languages' files. No database, a failed query and a missing row all give an empty map,
// leaving the language file in force.
PublicPageContent loadPublicPageFromDB(const std::string& stem) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  Result<std::optional<Row>> row =
      db->GetRowPrepared("SELECT title, body FROM nb_pages WHERE slug = ? LIMIT 1", {stem});
  if (!row || !row->has_value()) return {};
  return withoutSetUpTexts({{std::string(kPublicPageTitleKey), AsString(Col(**row, "title"))},
                            {std::string(kPublicPageBodyKey), AsString(Col(**row, "body"))}},
                           stem);
}

// The order of the two merges sets the precedence: an operator's stored text beats the language
// file. The result may lack a title or body, so callers add or fill those keys themselves.
PublicPageContent loadPublicPageBundled(const std::string& lang, const std::string& stem) {
  PublicPageContent content;
  mergeStringMaps(content, loadPublicPageLanguageFile(lang, stem));
  if (IsBuiltinPublicPageStem(stem)) mergeStringMaps(content, loadPublicPageFromDB(stem));
  return content;
}

PublicPageContent readPublicPageOverlayFile(const std::string& lang, const std::string& stem) {
  const std::string path = PublicPageOverlayPath(lang, stem);
  if (path.empty()) return {};
  // An overlay gets the same filter as the row: saving a built-in page with its set-up text
  // unchanged does not pin that text for the language.
  return withoutSetUpTexts(readJSONStringMap(path), stem);
}

void ensureTitleAndBody(PublicPageContent& content) {
  // try_emplace adds an empty text only where the key is missing and leaves existing values alone.
  content.try_emplace(std::string(kPublicPageTitleKey));
  content.try_emplace(std::string(kPublicPageBodyKey));
}

// Fills a blank title or body with the `fallback` text, trimmed.
void fillBlanksFrom(PublicPageContent& content, const PublicPageContent& fallback) {
  for (std::string_view key : {kPublicPageTitleKey, kPublicPageBodyKey}) {
    // The subscript creates a missing key, so both keys exist afterwards even when the fallback
    // has nothing to offer. Other keys from the files are not filled from the fallback.
    std::string& value = content[std::string(key)];
    if (!isBlank(value)) continue;
    auto found = fallback.find(std::string(key));
    if (found == fallback.end()) continue;
    std::string trimmed = trimSpace(found->second);
    if (!trimmed.empty()) value = std::move(trimmed);
  }
}

// Fills a blank title or body with the fallback language's text.
void fallbackPublicPageContent(PublicPageContent& content, const std::string& stem) {
  // The fallback is put together from the same sources and in the same order as the page itself,
  // so an operator's edit in the default locale also reaches languages that have no text of their
  // own. Title and body are filled separately: a page with its own title but no body keeps the
  // title and borrows only the body.
  const std::string fallback_lang = publicPageFallbackLang();
  PublicPageContent fallback = loadPublicPageBundled(fallback_lang, stem);
  mergeStringMaps(fallback, readPublicPageOverlayFile(fallback_lang, stem));
  fillBlanksFrom(content, fallback);
}

std::string textOf(const PublicPageContent& values, std::string_view key) {
  auto found = values.find(std::string(key));
  return found == values.end() ? "" : found->second;
}

Error writeOverlay(const std::string& path, const SanitizedPublicPage& page) {
  // The folder must come first, because the temporary file is created inside it.
  if (Error err = detail::makeFolders(fs::path(path).parent_path().string())) return err;
  nlohmann::ordered_json overlay = nlohmann::ordered_json::object();
  // ordered_json writes members in insertion order, so the body precedes the title in each overlay
  // file.
  overlay[std::string(kPublicPageBodyKey)] = page.body;
  overlay[std::string(kPublicPageTitleKey)] = page.title;
  return detail::writeFileAtomically(path, detail::indentedJSON(overlay));
}

}  // namespace

bool IsBuiltinPublicPageStem(std::string_view stem) {
  // The stem is compared as given, without trimming; functions that accept outer spaces trim
  // before they call this.
  return std::find(kBuiltinPublicPageStems.begin(), kBuiltinPublicPageStems.end(), stem) !=
         kBuiltinPublicPageStems.end();
}

bool IsPublicPageOverlayStem(std::string_view stem) {
  // Accepting outer spaces here obliges callers to trim the stem again before they build a path or
  // query from it, or " terms " would pass the check and then match nothing.
  const std::string trimmed = trimSpace(stem);
  return IsBuiltinPublicPageStem(trimmed) || IsCustomPublicPageStem(trimmed);
}

std::string PublicPageRoutePath(std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return "/";
  return "/" + trimSpace(stem);
}

// Reading, saving, deleting and the existence test all get their path here, so they agree on one
// file for each language and stem. An empty result must be checked before use, because it means
// that no valid path exists.
std::string PublicPageOverlayPath(std::string_view lang, std::string_view stem) {
  const std::string code = normalizeLang(lang);
  const std::string name = trimSpace(stem);
  if (!detail::isSafeLangComponent(code) || !detail::isSafeStemComponent(name)) return "";
  return std::string(kOverlayRoot) + "/" + code + "/" + name + ".json";
}

PublicPageContent ResolvePublicPageContent(std::string_view lang, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return {};
  // Only the language file and the row are gathered here; ApplyPublicPageOverlay adds the overlay
  // and then the fallback language.
  return ApplyPublicPageOverlay(loadPublicPageBundled(normalizeLang(lang), trimSpace(stem)), lang,
                                stem);
}

PublicPageContent EffectivePublicPageContent(std::string_view lang, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return {};
  const std::string code = normalizeLang(lang);
  const std::string name = trimSpace(stem);
  PublicPageContent content = loadPublicPageBundled(code, name);
  // There is no fallback step here, unlike in ResolvePublicPageContent. A text missing in this
  // language stays empty, so the console does not present the default locale's text as if it
  // belonged to this one.
  mergeStringMaps(content, readPublicPageOverlayFile(code, name));
  ensureTitleAndBody(content);
  return content;
}

PublicPageContent ApplyPublicPageOverlay(const PublicPageContent& base, std::string_view lang,
                                         std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return base;
  const std::string name = trimSpace(stem);
  PublicPageContent content = base;
  // The caller's base takes the place of the language file and the row for this language, while
  // the fallback still loads its own sources. Keys other than title and body survive from the base
  // unless the overlay has a non-blank value for them.
  mergeStringMaps(content, readPublicPageOverlayFile(normalizeLang(lang), name));
  ensureTitleAndBody(content);
  fallbackPublicPageContent(content, name);
  return content;
}

bool PublicPageShowsShippedText(std::string_view lang, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return false;
  const std::string code = normalizeLang(lang);
  const std::string name = trimSpace(stem);
  // The expected text comes from language files alone, this language first and then the fallback,
  // with no row or overlay. It is then compared with what a visitor sees, so the test is on the
  // text and not on its source: an overlay that repeats the shipped words still gives true.
  PublicPageContent shipped = loadPublicPageLanguageFile(code, name);
  ensureTitleAndBody(shipped);
  fillBlanksFrom(shipped, loadPublicPageLanguageFile(publicPageFallbackLang(), name));
  PublicPageContent shown = ResolvePublicPageContent(code, name);
  return shown[std::string(kPublicPageTitleKey)] == shipped[std::string(kPublicPageTitleKey)] &&
         shown[std::string(kPublicPageBodyKey)] == shipped[std::string(kPublicPageBodyKey)];
}

bool PublicPageOverlayConfigured(std::string_view lang, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return false;
  const std::string path = PublicPageOverlayPath(lang, stem);
  std::error_code ec;
  // Only the file's presence counts. An overlay that is unreadable or holds only set-up texts
  // still gives true, although it changes nothing on the page. The error_code overloads keep a
  // file-system failure from throwing.
  return !path.empty() && fs::exists(path, ec) && !fs::is_directory(path, ec);
}

Error SavePublicPageOverlay(std::string_view lang, std::string_view stem,
                            const PublicPageContent& values) {
  if (!IsPublicPageOverlayStem(stem)) return Error("invalid public page stem");
  // Both texts are replaced together: values with only a title store an empty body, and further
  // keys are not written. Since a blank overlay text is ignored when merging, saving an empty body
  // brings back the one from the row or language file.
  Result<SanitizedPublicPage> page = SanitizePublicPageHTML(textOf(values, kPublicPageTitleKey),
                                                            textOf(values, kPublicPageBodyKey));
  if (!page) return page.error();
  const std::string path = PublicPageOverlayPath(lang, stem);
  // Stem, texts and language have all passed by the time writeOverlay runs, so a refused edit
  // touches neither the folder nor the old overlay.
  if (path.empty()) return Error("invalid public page language");
  return writeOverlay(path, *page);
}

Error DeletePublicPageOverlay(std::string_view lang, std::string_view stem) {
  if (!IsPublicPageOverlayStem(stem)) return Error("invalid public page stem");
  const std::string path = PublicPageOverlayPath(lang, stem);
  if (path.empty()) return Error("invalid public page language");
  std::error_code ec;
  fs::remove(path, ec);
  // A file that is already gone is not a failure, so deleting twice succeeds. Other errors, such
  // as a missing permission, are returned with the path.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Error(fmt::format("remove {}: {}", path, ec.message()));
  }
  return {};
}

}  // namespace nb
