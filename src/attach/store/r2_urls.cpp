// Signing and recognising object-store links.
#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "attach/store/r2.h"
#include "body/render/body.h"
#include "core/db/database.h"
#include "core/web/clock.h"
#include "core/web/download.h"
#include "core/web/text.h"
#include "platform/base/html_escape.h"
#include "platform/s3/trim.h"

namespace nb::attachdrv {
namespace {

// Links are signed afresh for every answer that carries one (a page, a list, a download), and
// nothing keeps a signed link beyond that answer: the public caches keep rows, never pages. A
// quarter of an hour outlasts any page still being read and its pictures loading, and a link
// copied out of a page stops working soon after its file closes.
constexpr std::chrono::seconds kSignedLinkLife{15 * 60};

using s3::detail::withoutLeadingSlash;
using s3::detail::withoutTrailingSlashes;

// A presigned link carries its signature in the query, so cutting at the first '?' turns it back
// into the plain object address.
std::string cutQuery(std::string text) {
  const size_t question = text.find('?');
  if (question != std::string::npos) text.resize(question);
  return text;
}
// Addresses lifted from rendered HTML spell '&' as "&amp;"; this is undone before they are parsed
// or compared.
std::string decoded(std::string_view url) { return trim(htmlUnescapeBasic(url)); }

// Trailing slashes go because stableR2URL joins base and key with a "/" of its own.
std::string publicBase() { return withoutTrailingSlashes(trim(Setting("r2_public_url", ""))); }

s3::ObjectURLHosts hostsFromSettings() {
  return {publicBase(), trim(Setting("r2_bucket", "")),
          s3::effectiveEndpoint(Setting("r2_account_id", ""), Setting("r2_endpoint", ""))};
}

// The extension of a key's last element, dot included, lower-cased and normalised.
std::string keyExt(std::string_view key) {
  std::string k = trim(key);
  // The dot is sought in the last element only: "a.b/file" has no extension, while "a/file.tar.GZ"
  // is judged by ".GZ" alone.
  const size_t slash = k.rfind('/');
  const std::string last = slash == std::string::npos ? k : k.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string::npos) return "";
  return NormalizeExt(toLower(last.substr(dot)));
}

// The active r2 row that stores exactly this object, if any. The stem of the object's name is
// the row's attach key (a member's own row for shared content adds "-u<id>").
std::optional<Row> activeR2Object(const std::string& key) {
  auto db = DB();
  if (!db) return std::nullopt;
  const size_t slash = key.rfind('/');
  std::string stem = slash == std::string::npos ? key : key.substr(slash + 1);
  // Cut at the first dot, so "ab12.png.chunk_0" also gives "ab12"; the storage_path comparison in
  // the query then keeps a chunk from matching its parent's row.
  stem = stem.substr(0, stem.find('.'));
  // Hex digits only: this turns away foreign names before the query, and keeps the LIKE wildcards
  // '%' and '_' out of the pattern.
  if (stem.empty() || stem.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::nullopt;
  }
  // Several rows may share one object; the lowest id is taken, and it is the one row a SignCheck
  // gets to judge.
  auto found = db->GetRowPrepared(
      "SELECT * FROM nb_attachments WHERE (attach_key = ? OR attach_key LIKE ?) "
      "AND driver = 'r2' AND status = 1 AND storage_path = ? ORDER BY id LIMIT 1",
      {stem, stem + "-u%", key});
  if (!found || !found->has_value()) return std::nullopt;
  return **found;
}

// Prefers the address it was given, minus its query, when that names one of the store's objects;
// otherwise builds one from the public base and the key. With neither, the bare input comes back,
// which may be empty.
std::string stableR2URL(const std::string& key, std::string_view url) {
  const std::string base = cutQuery(decoded(url));
  if (!base.empty() && !ObjectKeyFromURL(base).empty()) return base;
  const std::string pub = publicBase();
  const std::string k = withoutLeadingSlash(trim(key));
  if (!pub.empty() && !k.empty()) return pub + "/" + k;
  return base;
}

}  // namespace

Result<s3::R2Client> r2Client() {
  return s3::R2Client::NewR2Client(Setting("r2_account_id", ""), Setting("r2_access_key_id", ""),
                                   Setting("r2_secret_access_key", ""), Setting("r2_bucket", ""),
                                   Setting("r2_endpoint", ""), Setting("r2_public_url", ""),
                                   Setting("r2_region", "auto"));
}

s3::CallLimits r2Limits(const CallContext& ctx) {
  s3::CallLimits limits;
  limits.deadline = ctx.deadline;
  limits.cancelled = ctx.cancelled;
  return limits;
}

bool r2SignReady() {
  for (const char* key : {"r2_bucket", "r2_endpoint", "r2_access_key_id", "r2_secret_access_key"}) {
    if (trim(Setting(key, "")).empty()) return false;
  }
  return true;
}

// Narrower than r2SignReady: with attach_enabled off, signing and new uploads stop, while
// SweepStaleR2Staging, which asks only r2SignReady, still cleans up.
bool R2Enabled() { return Setting("attach_enabled", "1") == "1" && r2SignReady(); }

// A key that is neither image nor media, one without an extension included, follows r2_sign_file.
// Only the exact value "0" turns signing off.
bool r2SignWanted(std::string_view key) {
  const std::string ext = keyExt(key);
  const char* setting = "r2_sign_file";
  if (IsImageExt(ext)) {
    setting = "r2_sign_image";
  } else if (IsMediaExt(ext)) {
    setting = "r2_sign_media";
  }
  return Setting(setting, "1") != "0";
}

// An empty answer doubles as the test for "not one of our objects" throughout the functions below.
std::string ObjectKeyFromURL(std::string_view url) {
  const std::string t = decoded(url);
  if (t.empty()) return "";
  return s3::ObjectKeyFromURL(t, hostsFromSettings());
}

namespace {

// Shared by the inline and the download link. No failure is reported: whatever prevents signing,
// the caller gets the unsigned address and cannot tell why.
std::string signR2(std::string_view key, std::string_view url, const SignCheck& may_sign,
                   const s3::Pairs& response) {
  const std::string u = decoded(url);
  std::string k = withoutLeadingSlash(trim(key));
  // A given key wins over the one in the URL; the text rewriters pass none and rely on this step.
  if (k.empty()) k = ObjectKeyFromURL(u);
  if (k.empty()) return cutQuery(u);
  std::string fallback = stableR2URL(k, u);
  if (fallback.empty()) fallback = cutQuery(u);
  // Settings are tested first, so a link that will not be signed costs no database query.
  if (!r2SignWanted(k) || !R2Enabled()) return fallback;
  const std::optional<Row> row = activeR2Object(k);
  if (!row || (may_sign && !may_sign(*row))) return fallback;
  auto client = r2Client();
  if (!client) return fallback;
  // The signature is dated by the application's clock, as in the driver's Init, so its lifetime
  // counts from the same now().
  client->setClock([] { return static_cast<std::time_t>(now()); });
  auto signed_url = client->PresignGet({}, k, kSignedLinkLife, response);
  if (!signed_url || signed_url->empty()) return fallback;
  return *signed_url;
}

}  // namespace

std::string SignR2URL(std::string_view key, std::string_view url, const SignCheck& may_sign) {
  return signR2(key, url, may_sign, {});
}

std::string SignR2DownloadURL(std::string_view key, std::string_view url,
                              std::string_view filename) {
  // S3 accepts response header overrides only on signed requests, so when signing falls back, the
  // link carries no filename.
  return signR2(key, url, {},
                {{"response-content-disposition", ContentDispositionAttachment(filename)}});
}

namespace {

// "scheme://host[:port]" of an http(s) address whose host holds only the characters a host
// name, an IP literal and a port use; "" for anything else.
std::string exactOrigin(std::string_view url) {
  auto parts = s3::splitURL(trim(url));
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
    return "";
  }
  // The origin ends up in a content security policy, where a space or ';' from a mistyped setting
  // would start a new source or directive.
  for (char c : parts->host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']') {
      return "";
    }
  }
  return parts->scheme + "://" + toLower(parts->host);
}

}  // namespace

std::vector<std::string> R2BrowserOrigins() {
  std::vector<std::string> origins;
  const std::string endpoint =
      s3::effectiveEndpoint(Setting("r2_account_id", ""), trim(Setting("r2_endpoint", "")));
  for (const std::string& address : {endpoint, publicBase()}) {
    const std::string origin = exactOrigin(address);
    // An unset public base gives "" and is skipped; a base on the endpoint's own host is listed
    // once.
    if (!origin.empty() && std::find(origins.begin(), origins.end(), origin) == origins.end()) {
      origins.push_back(origin);
    }
  }
  return origins;
}

std::string StabilizeR2URL(std::string_view url) {
  const std::string t = decoded(url);
  if (t.empty()) return "";
  const std::string key = ObjectKeyFromURL(t);
  if (!key.empty()) {
    std::string stable = stableR2URL(key, t);
    if (!stable.empty()) return stable;
  }
  // Foreign addresses lose their query here too, whereas StabilizeR2Text leaves them untouched.
  return cutQuery(t);
}

std::string StabilizeR2Text(std::string_view text) {
  return RewriteHTTPURLs(text, [](const std::string& u) -> std::string {
    if (ObjectKeyFromURL(u).empty()) return u;
    std::string stable = StabilizeR2URL(u);
    return stable.empty() ? u : stable;
  });
}

std::string ResignR2HTML(std::string_view html, const SignCheck& may_sign) {
  if (!r2SignReady()) return std::string(html);
  return RewriteHTTPURLs(html, [&may_sign](const std::string& u) -> std::string {
    if (ObjectKeyFromURL(u).empty()) return u;
    // The key is read from the path, so a link whose old signature has expired is signed anew like
    // a plain one.
    const std::string s = SignR2URL("", u, may_sign);
    // The fresh link is unescaped, so it is compared with the unescaped original, then escaped for
    // the markup because its query holds '&'. A refused link that still carried a signature also
    // differs and is replaced by its stable form.
    if (!s.empty() && s != htmlUnescapeBasic(u)) return htmlEscape(s);
    return u;
  });
}

Value BuildR2SignedMap(std::string_view text, const SignCheck& may_sign) {
  Value map = Value::object();
  if (text.empty() || !r2SignReady()) return map;
  std::set<std::string> seen;
  ForEachHTTPURL(text, [&](const std::string& core) {
    const std::string key = ObjectKeyFromURL(core);
    if (key.empty()) return;
    const std::string stable = StabilizeR2URL(core);
    // Duplicates are judged by stable form: "a.png?x=1" and "a.png?x=2" count as one link. It is
    // marked before signing, so a refused link is not tried again.
    if (stable.empty() || !seen.insert(stable).second) return;
    const std::string signed_url = SignR2URL(key, stable, may_sign);
    // Links that stayed unsigned get no entry; a lookup that finds nothing means the stable
    // address stands.
    if (!signed_url.empty() && signed_url != stable) map[stable] = signed_url;
  });
  return map;
}

}  // namespace nb::attachdrv
