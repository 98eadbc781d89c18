#pragma once
// Login sessions of members ("user") and of console administrators ("admin"), and the rules
// that decide whether one is still alive.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace nb {

inline constexpr std::string_view kSessionKindUser = "user";
inline constexpr std::string_view kSessionKindAdmin = "admin";

struct Session {
  std::string ID;         // 64 hex characters; the cookie value
  std::string Kind;       // "user" or "admin"
  int64_t UserID = 0;     // nb_users.id for members, nb_admins.id for administrators
  std::string Username;   // the name the session was issued for
  std::string CSRF;       // 32 hex characters
  int64_t ExpiresAt = 0;  // Unix seconds; 0 or below: no fixed end
  int64_t LastSeen = 0;   // Unix seconds of the last recorded request; 0 or below: unknown
};

// Records are never changed once shared: a newer LastSeen replaces the record in the store.
using SessionPtr = std::shared_ptr<const Session>;

// The console idle limit in seconds, process-wide; readers treat values below 300 as 1800.
inline std::atomic<int64_t> adminIdleSeconds{1800};

// The idle limit in force: adminIdleSeconds, or 1800 when it holds less than 300.
int64_t effectiveAdminIdleSeconds();

// Alive at the exact second of ExpiresAt, dead one second later; an admin session with a known
// LastSeen is also dead once it has been idle longer than the limit.
bool sessionAlive(const Session* session, int64_t now_sec);

// The setting admin_idle_minutes as a decimal integer (30 when it does not parse), kept within
// 5..720 and written back as decimal text.
std::string ClampAdminIdleMinutes(std::string_view text);

// Cookie name and lifetime (seconds) of a kind; any kind other than "admin" counts as "user".
std::string_view sessionCookieName(std::string_view kind);
int64_t sessionLifetime(std::string_view kind);

}  // namespace nb
