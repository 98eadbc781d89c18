// Addresses of the image host: the stable local forms, recognition of the service's expiring
// links, and the short-lived cache of fresh links.
#include <algorithm>
#include <map>
#include <mutex>

#include "attach/store/local_driver.h"
#include "attach/store/quarnel.h"
#include "body/render/body.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "platform/crypto/base64.h"

namespace nb::attachdrv {
namespace {

// Translates between the lasting local addresses of image-host files and the service's expiring
// links. Stored text is cleaned of HTML escapes, then recognised either as a stable path, which
// yields its key, or as a download link, from which an object id can be decoded. For display,
// SignQuarnelRecord turns a record's object id into a link through RefreshQuarnelURLs, which asks
// the service only when its in-memory cache has no valid entry. That cache is shared by all
// threads and guarded by g_cache_mu.
constexpr std::string_view kStablePrefix = "/attach/qn/";

std::string cutAtQuery(std::string_view s) { return std::string(s.substr(0, s.find('?'))); }

// Addresses taken from HTML may carry "&amp;" for "&", which has to be undone before the address
// is parsed.
std::string cleaned(std::string_view address) { return trim(htmlUnescapeBasic(address)); }

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The dot before the domain is required: for "d.test", "a.d.test" matches and "ad.test" does not.
// Both sides must be lower case.
bool hostIsOrUnder(const std::string& host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// The port appears only if the URL spells it out; no default is filled in.
std::string hostWithPort(const detail::ParsedUrl& url) {
  std::string host = toLower(url.host());
  std::string port = url.port();
  return port.empty() ? host : host + ":" + port;
}

// Keeps empty parts and returns at least one, so front() is valid even for empty text: "a..b"
// gives "a", "" and "b".
std::vector<std::string> splitAt(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

struct quarnelURLCacheEntry {
  std::string URL;
  std::string ThumbURL;
  int64_t ExpiresAt = 0;
};

// Guards the cache behind urlCache(). Every access must hold it.
std::mutex g_cache_mu;
std::map<std::string, quarnelURLCacheEntry>& urlCache() {
  static std::map<std::string, quarnelURLCacheEntry> cache;
  return cache;
}

}  // namespace

// ---- Stable forms -------------------------------------------------------------------------

std::string QuarnelStableURL(std::string_view key) {
  std::string k = trim(key);
  return k.empty() ? "" : std::string(kStablePrefix) + k;
}

std::string QuarnelStableThumbURL(std::string_view key) {
  std::string url = QuarnelStableURL(key);
  return url.empty() ? "" : url + "?thumb=1";
}

bool IsQuarnelStablePath(std::string_view path) {
  const std::string normalized = NormalizeRequestPath(path);
  // The bare prefix names no attachment, so something must follow it.
  return normalized.starts_with(kStablePrefix) && normalized.size() > kStablePrefix.size();
}

std::string ParseQuarnelStableKey(std::string_view address) {
  std::string t = cutAtQuery(cleaned(address));
  std::string path = t;
  // A full URL is reduced to its path and the host is not compared, so a stable address matches
  // with or without its site in front.
  if (auto parsed = detail::ParsedUrl::parse(t)) {
    if (std::string p = parsed->path(); !p.empty()) path = p;
  }
  const std::string normalized = NormalizeRequestPath(path);
  if (!normalized.starts_with(kStablePrefix)) return "";
  std::string_view rest = std::string_view(normalized).substr(kStablePrefix.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // A key is one path segment. "/attach/qn/quarnel_42?thumb=1" gives "quarnel_42", while a nested
  // path or ".." gives "".
  if (rest.empty() || rest.find('/') != std::string_view::npos ||
      rest.find("..") != std::string_view::npos) {
    return "";
  }
  return std::string(rest);
}

std::string StabilizeQuarnelURL(std::string_view address) {
  const std::string t = cleaned(address);
  if (t.empty()) return "";
  const std::string key = ParseQuarnelStableKey(t);
  // Other addresses come back cleaned but otherwise unchanged, so this can be applied to mixed
  // content.
  if (key.empty()) return t;
  // Looks at the full text because parsing the key has dropped the query.
  return t.find("thumb=1") != std::string::npos ? QuarnelStableThumbURL(key)
                                                : QuarnelStableURL(key);
}

std::string QuarnelAttachKeyFromObjectID(std::string_view object_id) {
  std::string id = trim(object_id);
  // A key that already has the prefix is kept, so applying this twice does no harm.
  if (id.empty() || id.starts_with("quarnel_")) return id;
  return "quarnel_" + id;
}

bool isQuarnelObjectID(std::string_view id) {
  // The digit test shuts out signs and spaces; parseID then bounds the value by kMaxBigID.
  return isDigits(id) && parseID(id, kMaxBigID).has_value();
}

void ApplyQuarnelStableToResult(AttachResult& result) {
  const std::string key = trim(result.AttachKey);
  // Results of other drivers keep the addresses they have.
  if (result.Driver != "quarnel" || key.empty()) return;
  result.PublicURL = QuarnelStableURL(key);
  result.ThumbURL = QuarnelStableThumbURL(key);
}

// ---- The service's links ------------------------------------------------------------------

bool IsQuarnelDLURL(std::string_view address) {
  const std::string t = cleaned(address);
  if (t.empty()) return false;
  auto parsed = detail::ParsedUrl::parse(t);
  if (!parsed || parsed->host().empty()) return false;
  // The path is tested first because the host alone does not tell a download link from other pages
  // of the service.
  if (!toLower(parsed->path()).starts_with("/dl/")) return false;
  const std::string host = toLower(parsed->host());
  if (hostIsOrUnder(host, kQuarnelDomain)) return true;
  const std::string base = trim(Setting("quarnel_api_base", ""));
  auto configured = detail::ParsedUrl::parse(base);
  // A self-chosen API host counts too, but only with the same host and port, not its subdomains.
  return configured && !configured->host().empty() &&
         hostWithPort(*configured) == hostWithPort(*parsed);
}

bool IsQuarnelThumbWorkerURL(std::string_view address) {
  auto parsed = detail::ParsedUrl::parse(cleaned(address));
  if (!parsed) return false;
  const std::string host = toLower(parsed->host());
  return !host.empty() && hostIsOrUnder(host, kQuarnelThumbHost);
}

std::optional<std::string> decodeQuarnelDLPayload(std::string_view payload) {
  const std::string p = trim(payload);
  if (p.empty()) return std::nullopt;
  auto fits = [](const std::optional<std::string>& text) {
    // Decoding with the wrong alphabet can still yield bytes, so a result counts only if it has a
    // dot or is all digits.
    return text && !text->empty() && (text->find('.') != std::string::npos || isDigits(*text));
  };
  // "+" and "/" occur only in standard Base64, "-" and "_" only in the URL-safe form. A payload
  // with none of them is tried both ways, URL-safe first; one that mixes them is not decoded at
  // all.
  const bool url_safe = p.find_first_of("+/") == std::string::npos;
  const bool padded = p.find('=') != std::string::npos;
  std::vector<std::optional<std::string>> tries;
  if (url_safe && !padded) tries.push_back(crypto::base64UrlDecode(p));
  if (url_safe && padded) tries.push_back(crypto::base64UrlDecode(p));
  if (p.find_first_of("-_") == std::string::npos) {
    std::string standard = p;
    // Standard Base64 comes in groups of four, so a payload of 6 characters gets two "=".
    if (!padded) {
      while (standard.size() % 4 != 0) standard += '=';
    }
    tries.push_back(crypto::base64Decode(standard));
  }
  for (const auto& text : tries) {
    if (fits(text)) return *text;
  }
  return std::nullopt;
}

std::string ParseQuarnelDLObjectID(std::string_view address) {
  const std::string t = cleaned(address);
  if (!IsQuarnelDLURL(t)) return "";
  auto parsed = detail::ParsedUrl::parse(t);
  if (!parsed) return "";
  const std::string path = parsed->path();
  std::string_view rest = path;
  if (toLower(rest.substr(0, 4)) == "/dl/") rest.remove_prefix(4);
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::vector<std::string> parts = splitAt(rest, '.');
  // The payload is the second of at least three parts separated by dots. In "/dl/a.NDIuMQ.b" it is
  // "NDIuMQ", which decodes to "42.1", and the text before its first dot gives the id "42".
  if (parts.size() < 3) return "";
  auto decoded = decodeQuarnelDLPayload(parts[1]);
  if (!decoded) return "";
  const std::string id = trim(splitAt(*decoded, '.').front());
  return isDigits(id) ? id : "";
}

// ---- Fresh links --------------------------------------------------------------------------

Result<FreshLinks> RefreshQuarnelURLs(const CallContext& ctx, std::string_view object_id) {
  const std::string id = trim(object_id);
  // Without an id there is nothing to look up; empty links are returned, not an error.
  if (id.empty()) return FreshLinks{};
  {
    // The lock ends with this block, so a slow API call does not hold up other threads. Two
    // threads may then fetch the same id, and the later result replaces the earlier one.
    std::lock_guard lock(g_cache_mu);
    auto it = urlCache().find(id);
    if (it != urlCache().end() && it->second.ExpiresAt > now()) {
      return FreshLinks{it->second.URL, it->second.ThumbURL};
    }
  }
  auto client = quarnelClient();
  if (!client) return client.error();
  auto answer = client->ObjectURL(ctx, id);
  if (!answer) return answer.error();
  FreshLinks links;
  links.url = asString(member(*answer, "url"));
  if (links.url.empty()) links.url = asString(member(*answer, "download_url"));
  links.thumb = asString(member(*answer, "thumb_200_url"));
  if (links.thumb.empty()) links.thumb = asString(member(*answer, "thumb_url"));
  // Without a thumbnail the full image serves as one.
  if (links.thumb.empty()) links.thumb = links.url;
  int64_t n = asInt64(member(*answer, "expires_in"));
  if (n <= 0) n = 600;
  // Takes 60 off the reported lifetime and caps the rest at 1200: 600 is kept for 540, 3600 for
  // 1200.
  const int64_t lifetime = std::clamp<int64_t>(n - 60, 120, 1200);
  {
    std::lock_guard lock(g_cache_mu);
    urlCache()[id] = {links.url, links.thumb, now() + lifetime};
  }
  return links;
}

// Tries a fresh link first, then falls back to the stored addresses, so a failed call to the
// service still gives the page something to show.
std::string SignQuarnelRecord(const AttachRecord* record, bool thumb) {
  if (!record) return "";
  if (const std::string id = trim(record->RemoteFileID); !id.empty()) {
    // No deadline is set here, so timeLeft allows the API call its full 45 s.
    CallContext ctx;
    if (auto links = RefreshQuarnelURLs(ctx, id)) {
      if (thumb && !links->thumb.empty()) return links->thumb;
      if (!links->url.empty()) return links->url;
      if (!links->thumb.empty()) return links->thumb;
    }
  }
  const std::string stored_thumb = trim(record->ThumbURL);
  // A stored download link is passed over because it expires; PublicURL is used instead.
  if (thumb && !stored_thumb.empty() && !IsQuarnelDLURL(stored_thumb)) return stored_thumb;
  return trim(record->PublicURL);
}

void clearQuarnelURLCacheForTesting() {
  std::lock_guard lock(g_cache_mu);
  urlCache().clear();
}

}  // namespace nb::attachdrv
