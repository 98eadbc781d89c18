// The custom-page list: stem rules, the file cache/site_pages_custom.json and its in-memory
// copy, creating and deleting pages.
#include "site/pages/site_pages_custom.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/i18n/i18n.h"
#include "platform/base/log.h"
#include "core/web/text.h"
#include "site/pages/cache_files.h"
#include "site/pages/public_pages.h"
#include "site/pages/site_pages_nav.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Keeps the extra site pages as one sorted list, held both in a JSON file and in a process-wide
// state object. Readers load the file on first use, then work from a copy or under a shared lock.
// Creating or deleting a page takes the site-page write lock, edits a copy of the list, writes the
// file, replaces the list in memory and only then touches the footer list and the overlay files.
// That order matters because the footer list is normalised against the stems held here.
constexpr const char* kCustomListPath = "./cache/site_pages_custom.json";
constexpr const char* kCacheFolder = "./cache";
constexpr const char* kOverlayRoot = "./cache/public_pages";
constexpr size_t kCustomStemMaxChars = 32;

// Paths the public router or the file server answer, and the built-in pages.
constexpr std::string_view kReservedStems[] = {
    "admin",    "api",         "login",      "register",      "logout",  "install",
    "static",   "template",    "templates",  "assets",        "cache",   "data",
    "language", "filestore",   "migrations", "announcements", "search",  "docs",
    "doc",      "blog",        "dashboard",  "account",       "user",    "users",
    "manage",   "favicon.ico", "robots.txt", "sitemap.xml",   "health",  "status",
    "oauth",    "widget",      "sdk",        "attach",        "popular", "discover",
    "post",     "reset",       "category",   "board",         "tag",     "topic",
    "profile",  "terms",       "privacy",    "contact",       "about",   "conduct",
    "help",
};

// mu guards loaded and items; loaded tells an empty list from one that has not been read yet.
// Where both mutexes are needed, load_mu is taken first.
struct CustomListState {
  std::mutex load_mu;  // one first load at a time
  std::shared_mutex mu;
  bool loaded = false;
  std::vector<SitePageCustomItem> items;
};

CustomListState& customState() {
  static CustomListState state;
  return state;
}

// Compares exactly, so the caller has to pass a stem that is already lower case.
bool isReservedStem(std::string_view stem) {
  return std::find(std::begin(kReservedStems), std::end(kReservedStems), stem) !=
         std::end(kReservedStems);
}

void sortCustomItems(std::vector<SitePageCustomItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.Sort != b.Sort) return a.Sort < b.Sort;
    return a.Stem < b.Stem;
  });
}

std::optional<SitePageCustomItem> parseCustomItem(const Value& entry) {
  SitePageCustomItem item;
  // A null entry is not damage: it gives an item with an empty stem, which the loader then skips
  // as invalid.
  if (entry.is_null()) return item;
  if (!entry.is_object() || !detail::readOptionalText(entry, "stem", item.Stem) ||
      !detail::readOptionalText(entry, "label", item.Label) ||
      !detail::readOptionalInt(entry, "sort", item.Sort)) {
    return std::nullopt;
  }
  return item;
}

std::vector<SitePageCustomItem> loadSitePagesCustomFromDisk() {
  std::optional<Value> entries = detail::readListFileItems(kCustomListPath);
  if (!entries) {
    logf("[site] {} cannot be read; no custom pages are shown", kCustomListPath);
    return {};
  }
  std::vector<SitePageCustomItem> kept;
  for (const Value& entry : *entries) {
    std::optional<SitePageCustomItem> item = parseCustomItem(entry);
    // A malformed entry discards the whole list, while a well-formed entry with an unacceptable
    // stem is merely skipped below.
    if (!item) {
      logf("[site] {} holds a damaged item; no custom pages are shown", kCustomListPath);
      return {};
    }
    item->Stem = normalizeCustomStem(item->Stem);
    if (ValidateCustomPublicPageStem(item->Stem)) continue;
    // Compared after normalising, so " FAQ " and "faq" are the same page and the one that comes
    // first in the file wins.
    const bool taken = std::any_of(kept.begin(), kept.end(),
                                   [&](const auto& other) { return other.Stem == item->Stem; });
    if (taken) continue;
    // An overlong label in the file is cut to the limit, whereas CreateCustomPublicPage refuses
    // one.
    item->Label = utf8Truncate(trimSpace(item->Label), kSitePageLabelMaxChars);
    kept.push_back(std::move(*item));
  }
  sortCustomItems(kept);
  return kept;
}

void ensureSitePagesCustomLoaded() {
  CustomListState& state = customState();
  {
    std::shared_lock read(state.mu);
    if (state.loaded) return;
  }
  // Threads that all saw loaded as false queue here. The second check lets those that waited leave
  // without reading the file again.
  std::lock_guard once(state.load_mu);
  {
    std::shared_lock read(state.mu);
    if (state.loaded) return;
  }
  // The file is read before mu is taken for writing, so mu is held only for the swap.
  std::vector<SitePageCustomItem> items = loadSitePagesCustomFromDisk();
  std::unique_lock write(state.mu);
  state.items = std::move(items);
  state.loaded = true;
}

std::string customListJSON(const std::vector<SitePageCustomItem>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SitePageCustomItem& item : items) {
    nlohmann::ordered_json entry;
    entry["stem"] = item.Stem;
    entry["label"] = item.Label;
    entry["sort"] = item.Sort;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json doc;
  doc["items"] = std::move(list);
  return detail::indentedJSON(doc);
}

// Writes the file first; the in-memory list changes only after a successful write.
Error persistSitePagesCustom(const std::vector<SitePageCustomItem>& items) {
  if (Error err = detail::makeFolders(kCacheFolder)) return err;
  if (Error err = detail::writeFileAtomically(kCustomListPath, customListJSON(items))) return err;
  // load_mu is not taken here. Both callers have loaded the list before they get this far, so no
  // first load can still be running and put older items back.
  CustomListState& state = customState();
  std::unique_lock write(state.mu);
  state.items = items;
  state.loaded = true;
  return {};
}

// Gives a new page a place after all others. The start value equals the default footer sort of the
// last built-in page, so with no custom pages the result is one step of 10 beyond it; if the
// largest custom sort is higher, say 250, the result is 260. Close to the int64_t maximum the
// largest value is reused instead of overflowing, and the stem then breaks the tie.
int64_t nextCustomSort(const std::vector<SitePageCustomItem>& items) {
  int64_t largest = static_cast<int64_t>(kBuiltinPublicPageStems.size()) * 10;
  for (const SitePageCustomItem& item : items) largest = std::max(largest, item.Sort);
  constexpr int64_t kStep = 10;
  return largest > std::numeric_limits<int64_t>::max() - kStep ? largest : largest + kStep;
}

// The page must already be in the custom list, or normalisation in SaveSitePagesNav drops the
// link. If the footer list is first loaded here it may already hold a default item for the page;
// the one appended last replaces it. A failed save is ignored, and the page stays.
void addFooterLink(const SitePageCustomItem& page) {
  std::vector<SitePageNavItem> nav = LoadSitePagesNav();
  nav.push_back({page.Stem, true, page.Label, "/" + page.Stem, page.Sort});
  (void)SaveSitePagesNav(nav);
}

// Runs after the stem has left the custom list; before that, SaveSitePagesNav would put a default
// link back in place of the erased one.
void removeFooterLink(const std::string& stem) {
  std::vector<SitePageNavItem> nav = LoadSitePagesNav();
  std::erase_if(nav, [&](const SitePageNavItem& item) { return item.Stem == stem; });
  (void)SaveSitePagesNav(nav);
}

// Looks for the stem's JSON file in each folder directly under the overlay root. A missing root
// ends the loop at once, and a file that is absent or cannot be removed does not stop the others
// from being tried.
void removeOverlaysInEveryLanguage(const std::string& stem) {
  std::error_code ec;
  for (fs::directory_iterator it(kOverlayRoot, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) continue;
    fs::remove(it->path() / (stem + ".json"), entry_ec);
  }
}

}  // namespace

std::string normalizeCustomStem(std::string_view stem) { return toLower(trimSpace(stem)); }

Error ValidateCustomPublicPageStem(std::string_view stem) {
  static const RE2 pattern("^[a-z][a-z0-9-]{1,31}$");
  const std::string name = normalizeCustomStem(stem);
  if (name.empty()) return Error("page stem is required");
  // Tested before the pattern so that length gets its own message: 33 letters are "too long",
  // while a single letter fails the pattern, which needs at least two characters.
  if (utf8Length(name) > kCustomStemMaxChars) return Error("page stem too long");
  if (!RE2::FullMatch(name, pattern)) {
    return Error("page stem must be lowercase letters, digits, hyphen; start with a letter");
  }
  if (isReservedStem(name)) return Error("page stem is reserved");
  return {};
}

std::vector<SitePageCustomItem> LoadSitePagesCustom() {
  ensureSitePagesCustomLoaded();
  CustomListState& state = customState();
  std::shared_lock read(state.mu);
  return state.items;
}

// Works because a listed page never has an empty label here: a blank one is replaced by the stem.
bool IsCustomPublicPageStem(std::string_view stem) { return !CustomPublicPageLabel(stem).empty(); }

std::string CustomPublicPageLabel(std::string_view stem) {
  const std::string name = normalizeCustomStem(stem);
  if (name.empty()) return "";
  ensureSitePagesCustomLoaded();
  CustomListState& state = customState();
  std::shared_lock read(state.mu);
  for (const SitePageCustomItem& item : state.items) {
    if (item.Stem != name) continue;
    std::string label = trimSpace(item.Label);
    return label.empty() ? name : label;
  }
  return "";
}

std::vector<std::string> AllEditablePublicPageStems() {
  std::vector<std::string> stems(kBuiltinPublicPageStems.begin(), kBuiltinPublicPageStems.end());
  for (const SitePageCustomItem& item : LoadSitePagesCustom()) stems.push_back(item.Stem);
  return stems;
}

Error CreateCustomPublicPage(std::string_view stem, std::string_view label, std::string_view lang) {
  const std::string name = normalizeCustomStem(stem);
  if (Error err = ValidateCustomPublicPageStem(name)) return err;
  std::string text = trimSpace(label);
  if (text.empty()) text = name;
  if (utf8Length(text) > kSitePageLabelMaxChars) return Error("label too long");

  // Held from reading the list to the last write, so two concurrent calls cannot both pass the
  // limit and duplicate checks. SaveSitePagesNav asks for the same lock further down, so it has to
  // allow re-entry by the thread that holds it.
  auto writing = detail::lockSitePageWrites();
  std::vector<SitePageCustomItem> items = LoadSitePagesCustom();
  // Uses >= because a list loaded from the file is not cut to the limit and may already exceed it.
  if (items.size() >= kMaxCustomPublicPages) return Error("custom page limit reached");
  const bool exists =
      std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.Stem == name; });
  if (exists) return Error("page stem already exists");

  const SitePageCustomItem page{name, text, nextCustomSort(items)};
  items.push_back(page);
  if (Error err = persistSitePagesCustom(items)) return err;
  addFooterLink(page);
  return SavePublicPageOverlay(
      normalizeLang(lang), name,
      {{std::string(kPublicPageTitleKey), text}, {std::string(kPublicPageBodyKey), "<p></p>"}});
}

Error DeleteCustomPublicPage(std::string_view stem) {
  const std::string name = normalizeCustomStem(stem);
  auto writing = detail::lockSitePageWrites();
  if (!IsCustomPublicPageStem(name)) return Error("not a custom page");
  std::vector<SitePageCustomItem> items = LoadSitePagesCustom();
  std::erase_if(items, [&](const SitePageCustomItem& item) { return item.Stem == name; });
  // If this write fails, the list, the footer link and the overlays all stay as they were.
  if (Error err = persistSitePagesCustom(items)) return err;
  removeFooterLink(name);
  removeOverlaysInEveryLanguage(name);
  return {};
}

void forgetSitePagesCustomForTesting() {
  CustomListState& state = customState();
  std::unique_lock write(state.mu);
  state.items.clear();
  // Clearing the items alone would leave an empty list that counts as loaded.
  state.loaded = false;
}

}  // namespace nb
