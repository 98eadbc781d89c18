#include "accounts/oauth/names.h"

#include <algorithm>

#include "accounts/names/names.h"
#include "core/db/database.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/text.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"

namespace nb {
namespace {

constexpr size_t kDisplayNameChars = 64;
constexpr size_t kMinUsernameChars = 3;
constexpr int kMaxUsernameSuffix = 79;

// n random bytes in base64url without padding; the clock's digits should the source fail
// (these only pick names, nothing secret).
std::string randomText(size_t n) {
  Result<std::string> bytes = crypto::randomBytes(n);
  if (bytes) return crypto::base64UrlEncode(*bytes);
  return std::to_string(now());
}

bool asciiWordChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the UTF-8 character starting with lead byte c; a byte that cannot start one
// counts alone.
size_t charLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  if (c >= 0xE0 && c <= 0xEF) n = 3;
  if (c >= 0xF0 && c <= 0xF4) n = 4;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

std::string trimUnderscores(std::string s) {
  const size_t first = s.find_first_not_of('_');
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of('_');
  return s.substr(first, last - first + 1);
}

std::string localPart(std::string_view email) {
  return std::string(email.substr(0, email.find('@')));
}

// Judged by the stored keys, as display names are allocated: the caller holds the name lock
// and has made sure of every key first.
bool usernameFree(const std::string& name) {
  std::shared_ptr<Database> db = DB();
  if (!db) return true;
  auto found = db->GetOnePrepared("SELECT id FROM nb_users WHERE username = ? LIMIT 1", {name});
  if (found && !found->is_null()) return false;
  const LookalikeFault fault = storedLookalikeFault(NameField::kUsername, name, 0);
  return fault == LookalikeFault::kNone || fault == LookalikeFault::kKeysPending;
}

// Long enough, and written in a way that a look-alike check does not flag.
bool usableUsername(const std::string& name) {
  return name.size() >= kMinUsernameChars && !mixesScriptsMisleadingly(name);
}

}  // namespace

std::string oauthTruncateUTF8(std::string_view text, long n) {
  if (n <= 0) return "";
  const std::string trimmed = trimSpace(text);
  if (utf8Length(trimmed) <= static_cast<size_t>(n)) return trimmed;
  return trimSpace(utf8Truncate(trimmed, static_cast<size_t>(n)));
}

std::string oauthPickDisplayName(std::string_view nickname, std::string_view username,
                                 std::string_view email) {
  std::string name = trimSpace(nickname);
  if (name.empty()) name = trimSpace(username);
  if (name.empty() && !email.empty()) name = trimSpace(localPart(email));
  if (name.empty()) name = "用户" + randomText(4);
  return oauthTruncateUTF8(name, kDisplayNameChars);
}

std::string oauthSanitizeUsername(std::string_view text) {
  const std::string trimmed = trimSpace(text);
  std::string replaced;
  for (size_t i = 0; i < trimmed.size();) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (asciiWordChar(c)) {
      replaced += static_cast<char>(c);
      ++i;
    } else {
      replaced += '_';
      i += charLength(trimmed, i);
    }
  }
  // One left-to-right pass over non-overlapping pairs: a run of n becomes ceil(n/2).
  std::string halved;
  for (size_t i = 0; i < replaced.size(); ++i) {
    halved += replaced[i];
    if (replaced[i] == '_' && i + 1 < replaced.size() && replaced[i + 1] == '_') ++i;
  }
  std::string cleaned = trimUnderscores(halved);
  if (cleaned.size() > kOAuthUsernameMaxChars) cleaned.resize(kOAuthUsernameMaxChars);
  return trimUnderscores(cleaned);
}

std::string oauthPickUsername(std::string_view preferred, std::string_view email) {
  std::string name = oauthSanitizeUsername(preferred);
  if (usableUsername(name)) return name;
  if (!email.empty()) {
    name = oauthSanitizeUsername(localPart(email));
    if (usableUsername(name)) return name;
  }
  return "u" + randomText(8);
}

Result<std::string> oauthEnsureUsername(const std::string& base) {
  if (usernameFree(base)) return base;
  for (int k = 1; k <= kMaxUsernameSuffix; ++k) {
    const std::string suffix = "_" + std::to_string(k);
    const size_t keep =
        std::max(kMinUsernameChars, kOAuthUsernameMaxChars - std::min(suffix.size(), kOAuthUsernameMaxChars));
    const std::string candidate = utf8Truncate(base, keep) + suffix;
    if (usernameFree(candidate)) return candidate;
  }
  return Error("oauth username exhausted");
}

Result<std::string> oauthPlaceholderPassword() {
  Result<std::string> bytes = crypto::randomBytes(28);
  if (!bytes) return bytes.error();
  return "oauth:" + crypto::base64UrlEncode(*bytes);
}

}  // namespace nb
