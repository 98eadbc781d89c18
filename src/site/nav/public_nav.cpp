/*
 * Builds the navigation list for public pages from cached rows, or from a built-in list when no
 * row yields an entry. loadPublicNav passes each row that has an address to navItemFromRow, which
 * works out the title, link target, icon and the external and active flags. defaultNavFallback
 * produces objects with the same members, so whoever reads the list can treat both kinds alike.
 */
#include <re2/re2.h>

#include <array>

#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/schema/schema.h"
#include "core/web/text.h"
#include "site/caches/public_caches.h"
#include "site/nav/nav.h"

namespace nb {
namespace {

struct FallbackEntry {
  const char* title_key;
  const char* url;
};

constexpr std::array<FallbackEntry, 5> kFallbackEntries = {{
    {"nav.home", "/"},
    {"nav.popular", "/popular"},
    {"nav.latest", "/latest"},
    {"nav.discover", "/discover"},
    {"nav.category", "/category"},
}};

// Removes one slash at most: "/about/" gives "/about", "/" gives "" and "/a//" gives "/a/".
std::string withoutTrailingSlash(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string navTitle(const Row& row, std::string_view lang) {
  return navEntryTitle(AsString(Col(row, "nav_key")), AsString(Col(row, "title")), lang);
}

Value navItemFromRow(const Row& row, std::string_view lang, std::string_view path) {
  std::string url = trim(AsString(Col(row, "url")));
  std::string target = AsString(Col(row, "target")) == "_blank" ? "_blank" : "_self";
  return {
      {"id", AsInt64(Col(row, "id"))},
      {"title", navTitle(row, lang)},
      {"url", url},
      {"target", target},
      {"icon", sanitizeNavIcon(AsString(Col(row, "icon")))},
      {"external", navIsExternalURL(url) || target == "_blank"},
      {"active", navItemActive(path, url)},
  };
}

}  // namespace

std::string navEntryTitle(std::string_view nav_key, std::string_view title,
                          std::string_view lang) {
  // Only a title that IsFactoryNavTitle accepts for this key is translated; any other is returned
  // as stored, whatever the language.
  if (nav_key.empty() || !IsFactoryNavTitle(nav_key, title)) return std::string(title);
  const std::string key = "nav." + std::string(nav_key);
  std::string translated = TLang(lang, key);
  // A result equal to the key counts as a missing translation, so visitors see the stored title
  // and not "nav.home".
  return translated == key ? std::string(title) : translated;
}

bool navIsExternalURL(std::string_view url) {
  std::string lower = toLower(trim(url));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

bool navItemActive(std::string_view current_path, std::string_view item_url) {
  if (navIsExternalURL(item_url)) return false;
  const std::string stripped = withoutTrailingSlash(current_path);
  const std::string current = stripped.empty() ? std::string("/") : stripped;
  std::string url = trim(item_url);
  if (url == "/") return current == "/";
  url = withoutTrailingSlash(url);
  if (url.empty()) return false;
  if (current == url) return true;
  // The next character must be a slash: for "/latest", the path "/latest/2" is active but
  // "/latest-news" is not.
  return current.size() > url.size() && current.starts_with(url) && current[url.size()] == '/';
}

std::string sanitizeNavIcon(std::string_view icon) {
  static const RE2 icon_pair("^bx[sl]? bx-[a-z0-9-]+$");
  std::string value = trim(icon);
  return RE2::FullMatch(value, icon_pair) ? value : "";
}

Value defaultNavFallback(std::string_view lang, std::string_view path) {
  Value items = Value::array();
  for (const FallbackEntry& entry : kFallbackEntries) {
    items.push_back({{"id", 0},
                     {"title", TLang(lang, entry.title_key)},
                     {"url", entry.url},
                     {"target", "_self"},
                     {"icon", ""},
                     {"external", false},
                     {"active", navItemActive(path, entry.url)}});
  }
  return items;
}

Value loadPublicNav(std::string_view lang, std::string_view path) {
  // Without a database the list stays empty; the built-in entries stand in only when the rows give
  // nothing.
  if (!DB()) return Value::array();
  Value items = Value::array();
  for (const Row& row : cachedNavRows()) {
    // Skipped rows do not count, so a table holding only blank addresses also leads to the
    // built-in entries.
    if (trim(AsString(Col(row, "url"))).empty()) continue;
    items.push_back(navItemFromRow(row, lang, path));
  }
  return items.empty() ? defaultNavFallback(lang, path) : items;
}

}  // namespace nb
