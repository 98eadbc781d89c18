/*
 * Decides whether a session is still alive and supplies the limits for it by kind. Every kind
 * other than "admin" gets the member's cookie and lifetime and has no idle limit. The idle limit
 * is read from a process-wide atomic on each check, so a change applies to running sessions at
 * once.
 */
#include "core/session/session.h"

#include <algorithm>
#include <charconv>

namespace nb {
namespace {

constexpr int64_t kDefaultAdminIdleSeconds = 1800;
constexpr int64_t kMinAdminIdleSeconds = 300;
constexpr int64_t kUserLifetime = 7 * 24 * 3600;
constexpr int64_t kAdminLifetime = 12 * 3600;
constexpr int64_t kDefaultIdleMinutes = 30;
constexpr int64_t kMinIdleMinutes = 5;
constexpr int64_t kMaxIdleMinutes = 720;

bool isAdmin(std::string_view kind) { return kind == kSessionKindAdmin; }

// A whole decimal integer with an optional sign; anything else (blanks included) fails.
bool parseDecimal(std::string_view text, int64_t& out) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed here; "+-5" must
  // not then pass as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int64_t effectiveAdminIdleSeconds() {
  const int64_t idle = adminIdleSeconds.load();
  return idle < kMinAdminIdleSeconds ? kDefaultAdminIdleSeconds : idle;
}

bool sessionAlive(const Session* session, int64_t now_sec) {
  if (!session) return false;
  if (session->ExpiresAt > 0 && now_sec > session->ExpiresAt) return false;
  if (!isAdmin(session->Kind) || session->LastSeen <= 0) return true;
  return now_sec - session->LastSeen <= effectiveAdminIdleSeconds();
}

std::string ClampAdminIdleMinutes(std::string_view text) {
  int64_t minutes = 0;
  // Overflowing text also fails to parse and gives "30", whereas "3" parses and is raised to "5",
  // and "9999" is lowered to "720".
  if (!parseDecimal(text, minutes)) minutes = kDefaultIdleMinutes;
  return std::to_string(std::clamp(minutes, kMinIdleMinutes, kMaxIdleMinutes));
}

std::string_view sessionCookieName(std::string_view kind) {
  return isAdmin(kind) ? "nb_admin_sid" : "nb_user_sid";
}

int64_t sessionLifetime(std::string_view kind) {
  return isAdmin(kind) ? kAdminLifetime : kUserLifetime;
}

}  // namespace nb
