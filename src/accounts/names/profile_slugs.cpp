/*
 * Decides which profile slugs are acceptable and free, and makes one up when the wished one is
 * not. A wish is trimmed and lower-cased, matched against the pattern and the reserved words, and
 * only then looked up in nb_users. If it falls through, random candidates take the same path, and
 * the clock supplies the last resort. The lookup and the later write are separate steps, so a slug
 * found free here can be taken before the caller stores it.
 */
#include <re2/re2.h>

#include <mutex>
#include <unordered_set>

#include "accounts/names/names.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace nb {
namespace {

constexpr int kRandomSlugAttempts = 32;
// Four bytes become eight hex digits, so "u_" plus them is 10 characters, inside the 2 to 24 the
// pattern allows. timeBytes shifts a 32-bit value by up to 8 * (this - 1) bits, so a value above 4
// would make that shift undefined.
constexpr size_t kRandomSlugBytes = 4;

// Lookups are exact and come after lower-casing, so entries must be lower case. The views point at
// string literals, which outlive the set.
const std::unordered_set<std::string_view>& reservedSlugs() {
  static const std::unordered_set<std::string_view> words = {
      "admin",   "administrator", "root",         "system",    "sys",
      "api",     "www",           "ftp",          "mail",      "email",
      "login",   "logout",        "register",     "signup",    "signin",
      "signout", "reset",         "password",     "passwd",    "auth",
      "oauth",   "sso",           "user",         "users",     "me",
      "self",    "profile",       "profiles",     "account",   "settings",
      "home",    "index",         "null",         "undefined", "anonymous",
      "guest",   "nobody",        "post",         "posts",     "topic",
      "topics",  "board",         "boards",       "category",  "categories",
      "tag",     "tags",          "search",       "discover",  "popular",
      "latest",  "feed",          "hot",          "new",       "top",
      "mod",     "mods",          "staff",        "official",  "support",
      "help",    "about",         "terms",        "privacy",   "conduct",
      "contact", "announcements", "announcement", "notice",    "notices",
      "news",    "install",       "static",       "assets",    "css",
      "js",      "img",           "images",       "captcha",   "favicon",
      "robots",  "sitemap",       "health",       "status",    "nimbora",
      "vardle",  "quovel",        "brennwick"};
  return words;
}

const RE2& slugPattern() {
  static const RE2 pattern("^[a-z0-9_]{2,24}$");
  return pattern;
}

// Guards random_override, which tests may replace while another thread draws a slug.
std::mutex random_mutex;
std::function<Result<std::string>(size_t)> random_override;

Result<std::string> slugRandomBytes(size_t n) {
  {
    std::lock_guard lock(random_mutex);
    // The replacement runs with the mutex held, so it must not call setProfileSlugRandomForTesting
    // itself.
    if (random_override) return random_override(n);
  }
  return crypto::randomBytes(n);
}

// The low 32 bits of the current Unix time, most significant byte first.
std::string timeBytes() {
  auto t = static_cast<uint32_t>(static_cast<uint64_t>(now()));
  std::string bytes(kRandomSlugBytes, '\0');
  for (size_t i = 0; i < kRandomSlugBytes; ++i) {
    // The shifts run 24, 16, 8, 0: 0x12345678 gives the bytes 12 34 56 78, so the hex text reads
    // as the number itself.
    bytes[i] = static_cast<char>((t >> (8 * (kRandomSlugBytes - 1 - i))) & 0xff);
  }
  return bytes;
}

// A failed read and an empty result both give false; ok() is tested first because a failed result
// has no row to look at.
bool rowFound(const Result<std::optional<Row>>& row) { return row.ok() && row->has_value(); }

}  // namespace

std::string normalizeProfileSlug(std::string_view slug) { return toLowerUnicode(trimSpace(slug)); }

bool isReservedProfileSlug(std::string_view normalized) {
  return reservedSlugs().count(normalized) > 0;
}

bool validProfileSlug(std::string_view slug) {
  std::string s = normalizeProfileSlug(slug);
  return RE2::FullMatch(s, slugPattern()) && !isReservedProfileSlug(s);
}

std::string validateProfileSlug(std::string_view slug) {
  std::string s = normalizeProfileSlug(slug);
  if (s.empty()) return "请填写主页短码";
  // The size counts bytes: one Chinese character is 3 in UTF-8, passes here and gets the message
  // about allowed characters below.
  if (s.size() < 2 || s.size() > 24) return "主页短码须 2–24 位字母、数字或下划线";
  if (!RE2::FullMatch(s, slugPattern())) return "主页短码仅可由字母、数字、下划线组成";
  if (isReservedProfileSlug(s)) return "该短码为系统保留名称，请换一个";
  return "";
}

// Compares the slug as given, so callers normalise it first.
bool profileSlugTaken(std::string_view slug, int64_t exclude_id) {
  auto db = DB();
  if (slug.empty() || !db) return false;
  const std::string s(slug);
  if (exclude_id >= 1) {
    if (rowFound(db->GetRowPrepared(
            "SELECT id FROM nb_users WHERE profile_slug=? AND id<>? LIMIT 1", {s, exclude_id}))) {
      return true;
    }
  } else if (rowFound(
                 db->GetRowPrepared("SELECT id FROM nb_users WHERE profile_slug=? LIMIT 1", {s}))) {
    return true;
  }
  return rowFound(db->GetRowPrepared("SELECT id FROM nb_users WHERE username=? LIMIT 1", {s}));
}

std::string newRandomProfileSlug() {
  Result<std::string> bytes = slugRandomBytes(kRandomSlugBytes);
  // A source that fails or returns the wrong number of bytes is replaced by the clock, which keeps
  // the length fixed.
  bool usable = bytes.ok() && bytes->size() == kRandomSlugBytes;
  return "u_" + crypto::hexEncode(usable ? *bytes : timeBytes());
}

std::string allocateUniqueProfileSlug(std::string_view wish, int64_t exclude_id) {
  std::string wanted = normalizeProfileSlug(wish);
  if (!wanted.empty() && validProfileSlug(wanted) && !profileSlugTaken(wanted, exclude_id)) {
    return wanted;
  }
  for (int attempt = 0; attempt < kRandomSlugAttempts; ++attempt) {
    std::string candidate = newRandomProfileSlug();
    if (validProfileSlug(candidate) && !profileSlugTaken(candidate, exclude_id)) return candidate;
  }
  // Returned without a lookup; two calls within the same second get the same slug, and the write
  // then decides.
  return "u_" + crypto::hexEncode(timeBytes());
}

std::string authorProfileSlug(const Row& row) {
  if (!row.is_object()) return "";
  return normalizeProfileSlug(AsString(Col(row, "profile_slug")));
}

void setProfileSlugRandomForTesting(std::function<Result<std::string>(size_t)> source) {
  std::lock_guard lock(random_mutex);
  random_override = std::move(source);
}

}  // namespace nb
