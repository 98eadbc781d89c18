// The footer navigation list: link target rules, normalisation, the file
// cache/site_pages_nav.json and its in-memory copy.
#include "site/pages/site_pages_nav.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/tmpl/escape.h"
#include "site/pages/cache_files.h"
#include "site/pages/public_pages.h"
#include "site/pages/site_pages_custom.h"

namespace nb {
namespace {

// Maintains the footer links as a list that is rebuilt against the current built-in and custom
// stems each time it is read from disk or saved. Both ways go through normalizeSitePageNavItems,
// which checks labels and link targets, fills gaps with defaults and sorts. A save writes the file
// first and then replaces the list in memory, while readers get copies. The custom page list has
// to be changed before a save here, since it decides which stems survive.
constexpr const char* kNavListPath = "./cache/site_pages_nav.json";
constexpr const char* kCacheFolder = "./cache";

// mu guards loaded and items. load_mu is held during the whole first load, which can also load the
// custom page list; that list's loader does not call back into this one, so the two load locks are
// taken in one order only.
struct NavListState {
  std::mutex load_mu;  // one first load at a time
  std::shared_mutex mu;
  bool loaded = false;
  std::vector<SitePageNavItem> items;
};

NavListState& navState() {
  static NavListState state;
  return state;
}

// Positions 0, 1 and 2 give 10, 20 and 30. The result is never 0, which normalisation reads as "no
// order given".
int64_t defaultSortAt(size_t position) { return static_cast<int64_t>(position) * 10 + 10; }

// A built-in page gets a blank label, while a custom page carries its own label from the custom
// list.
SitePageNavItem defaultNavItem(const std::string& stem, size_t position) {
  const std::string label = IsBuiltinPublicPageStem(stem) ? "" : CustomPublicPageLabel(stem);
  return {stem, true, label, PublicPageRoutePath(stem), defaultSortAt(position)};
}

std::vector<SitePageNavItem> defaultSitePageNavItems() {
  const std::vector<std::string> stems = AllEditablePublicPageStems();
  std::vector<SitePageNavItem> items;
  for (size_t i = 0; i < stems.size(); ++i) items.push_back(defaultNavItem(stems[i], i));
  return items;
}

bool isAbsoluteWebAddress(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  return parsed.has_value() && parsed->has_authority() && !parsed->encoded_host().empty();
}

Result<std::vector<SitePageNavItem>> normalizeSitePageNavItems(
    const std::vector<SitePageNavItem>& items) {
  // Keyed by stem, so a later item with the same stem replaces an earlier one; addFooterLink
  // relies on this.
  std::map<std::string, SitePageNavItem> kept;
  for (const SitePageNavItem& item : items) {
    const std::string stem = trimSpace(item.Stem);
    // Unknown stems are passed over before their label and target are checked, so a bad value
    // there does not fail the save. For the other items, the first bad value rejects the whole
    // list.
    if (!IsPublicPageOverlayStem(stem)) continue;
    std::string label = trimSpace(item.Label);
    if (utf8Length(label) > kSitePageLabelMaxChars) return Error("label too long");
    Result<std::string> url = normalizeSitePageNavURL(item.URL, stem);
    if (!url) return url.error();
    kept[stem] = {stem, item.Enabled, std::move(label), std::move(*url), item.Sort};
  }
  const std::vector<std::string> stems = AllEditablePublicPageStems();
  std::vector<SitePageNavItem> normalized;
  // Walking the editable stems, not the input, is what gives one item per stem: input without a
  // matching stem is left behind and a missing stem gets its default.
  for (size_t i = 0; i < stems.size(); ++i) {
    auto found = kept.find(stems[i]);
    if (found == kept.end()) {
      normalized.push_back(defaultNavItem(stems[i], i));
      continue;
    }
    SitePageNavItem item = found->second;
    // An item with sort 0 takes the default of its place among the editable stems; the third one,
    // at i = 2, gets 30.
    if (item.Sort == 0) item.Sort = defaultSortAt(i);
    normalized.push_back(std::move(item));
  }
  std::stable_sort(normalized.begin(), normalized.end(), [](const auto& a, const auto& b) {
    if (a.Sort != b.Sort) return a.Sort < b.Sort;
    return a.Stem < b.Stem;
  });
  return normalized;
}

std::optional<SitePageNavItem> parseNavItem(const Value& entry) {
  SitePageNavItem item;
  if (entry.is_null()) return item;
  if (!entry.is_object() || !detail::readOptionalText(entry, "stem", item.Stem) ||
      !detail::readOptionalBool(entry, "enabled", item.Enabled) ||
      !detail::readOptionalText(entry, "label", item.Label) ||
      !detail::readOptionalText(entry, "url", item.URL) ||
      !detail::readOptionalInt(entry, "sort", item.Sort)) {
    return std::nullopt;
  }
  return item;
}

// An unreadable file, a damaged item or a failed validation each give the complete default list,
// not a partly loaded one. An empty list needs no special case, because normalisation adds a
// default for every editable stem.
std::vector<SitePageNavItem> loadSitePagesNavFromDisk() {
  std::optional<Value> entries = detail::readListFileItems(kNavListPath);
  if (!entries) {
    logf("[site] {} cannot be read; the footer shows every site page", kNavListPath);
    return defaultSitePageNavItems();
  }
  std::vector<SitePageNavItem> items;
  for (const Value& entry : *entries) {
    std::optional<SitePageNavItem> item = parseNavItem(entry);
    if (!item) {
      logf("[site] {} holds a damaged item; the footer shows every site page", kNavListPath);
      return defaultSitePageNavItems();
    }
    items.push_back(std::move(*item));
  }
  Result<std::vector<SitePageNavItem>> normalized = normalizeSitePageNavItems(items);
  return normalized ? std::move(*normalized) : defaultSitePageNavItems();
}

void ensureSitePagesNavLoaded() {
  NavListState& state = navState();
  {
    std::shared_lock read(state.mu);
    if (state.loaded) return;
  }
  std::lock_guard once(state.load_mu);
  {
    std::shared_lock read(state.mu);
    if (state.loaded) return;
  }
  std::vector<SitePageNavItem> items = loadSitePagesNavFromDisk();
  std::unique_lock write(state.mu);
  state.items = std::move(items);
  state.loaded = true;
}

std::string navListJSON(const std::vector<SitePageNavItem>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SitePageNavItem& item : items) {
    nlohmann::ordered_json entry;
    entry["stem"] = item.Stem;
    entry["enabled"] = item.Enabled;
    entry["label"] = item.Label;
    entry["url"] = item.URL;
    entry["sort"] = item.Sort;
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json doc;
  doc["items"] = std::move(list);
  return detail::indentedJSON(doc);
}

bool isControlByte(char c) {
  // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as below
  // 0x20 without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The rules for a non-blank target: a safe site path or an absolute http(s) address.
Result<std::string> checkNavTarget(const std::string& target) {
  // Lower-cased for the scheme tests only; the target is returned in its own case.
  const std::string lower = toLower(target);
  for (std::string_view scheme : {"javascript:", "data:", "vbscript:"}) {
    if (lower.starts_with(scheme)) return Error("unsafe url scheme");
  }
  // External addresses are judged by the URL parser and return here, so the path rules below do
  // not apply to them.
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    if (!isAbsoluteWebAddress(target)) return Error("invalid external url");
    return target;
  }
  if (!target.starts_with("/")) return Error("url must start with / or http(s)://");
  // A plain substring test: "/a..b" is refused as well as "/../b".
  if (target.find("..") != std::string::npos) return Error("url path traversal denied");
  if (target.find_first_of(" \t\r\n<>\"'") != std::string::npos) {
    return Error("invalid url characters");
  }
  return target;
}

}  // namespace

Result<std::string> normalizeSitePageNavURL(std::string_view url, std::string_view stem) {
  const std::string target = trimSpace(url);
  // A blank target takes the page's own route, without passing through the checks below.
  if (target.empty()) return PublicPageRoutePath(stem);
  if (std::any_of(target.begin(), target.end(), isControlByte)) {
    return Error("invalid url characters");
  }
  Result<std::string> checked = checkNavTarget(target);
  if (!checked) return checked;
  // The footer shows the address as an href: judge it also as the browser will read it.
  const std::string as_read = tmpl::detail::decodeEntities(target);
  // When decoding changes nothing the first verdict stands. Otherwise the decoded text must pass
  // the same rules: "/a&quot;b" has no quote as typed but is refused once it reads as /a"b.
  if (as_read != target) {
    if (std::any_of(as_read.begin(), as_read.end(), isControlByte)) {
      return Error("invalid url characters");
    }
    if (Result<std::string> decoded = checkNavTarget(as_read); !decoded) return decoded.error();
  }
  // The decoded text serves only for judging; the result is the trimmed target as it was typed.
  return checked;
}

std::vector<SitePageNavItem> LoadSitePagesNav() {
  ensureSitePagesNavLoaded();
  NavListState& state = navState();
  std::shared_lock read(state.mu);
  return state.items;
}

Error SaveSitePagesNav(const std::vector<SitePageNavItem>& items) {
  // Taken before normalising, because that step reads the custom page list, which is changed under
  // the same lock.
  auto writing = detail::lockSitePageWrites();
  Result<std::vector<SitePageNavItem>> normalized = normalizeSitePageNavItems(items);
  if (!normalized) return normalized.error();
  if (Error err = detail::makeFolders(kCacheFolder)) return err;
  if (Error err = detail::writeFileAtomically(kNavListPath, navListJSON(*normalized))) return err;
  NavListState& state = navState();
  std::unique_lock write(state.mu);
  state.items = std::move(*normalized);
  state.loaded = true;
  return {};
}

void forgetSitePagesNavForTesting() {
  NavListState& state = navState();
  std::unique_lock write(state.mu);
  state.items.clear();
  state.loaded = false;
}

}  // namespace nb
