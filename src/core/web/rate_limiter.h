#pragma once
// Sliding-window rate limiter shared by every request, and the table of keys in use.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nb {

class RateLimiter {
 public:
  // True when fewer than `limit` hits of `key` fall inside the window ending now; the call is then
  // recorded. A refused call is not recorded. Fractions of a second of the window are dropped.
  bool Allow(const std::string& key, int64_t limit, std::chrono::milliseconds window);

  size_t keyCount() const;  // keys currently tracked

 private:
  struct Hits {
    std::vector<int64_t> times;  // oldest first
    int64_t window_sec = 0;      // window of the latest call, used by the sweep
  };

  void sweepLocked(int64_t now_sec);

  mutable std::mutex mu;
  std::unordered_map<std::string, Hits> hits;
  int64_t last_sweep = 0;
};

// One row of the key table: the key is the prefix followed by the client address or member id.
struct RateRule {
  std::string_view prefix;
  int64_t limit;
  std::chrono::seconds window;

  std::string key(std::string_view who) const { return std::string(prefix) + std::string(who); }
  std::string key(int64_t id) const { return std::string(prefix) + std::to_string(id); }
};

namespace rate {
using std::chrono::hours;
using std::chrono::minutes;
inline constexpr RateRule kLogin{"login:", 10, minutes(15)};
inline constexpr RateRule kRegister{"reg:", 5, hours(1)};
inline constexpr RateRule kRegisterCheck{"regcheck:", 60, minutes(1)};
inline constexpr RateRule kReset{"reset:", 5, hours(1)};
inline constexpr RateRule kCaptcha{"captcha:", 40, minutes(1)};
inline constexpr RateRule kSearchIP{"search-ip:", 30, minutes(1)};
inline constexpr RateRule kSearchUID{"search-uid:", 60, minutes(1)};
inline constexpr RateRule kPost{"post:", 8, hours(1)};
inline constexpr RateRule kComment{"cmt:", 30, hours(1)};
inline constexpr RateRule kVote{"vote:", 120, hours(1)};
inline constexpr RateRule kReport{"rpt:", 10, hours(1)};
inline constexpr RateRule kProfile{"profile:", 30, minutes(1)};
inline constexpr RateRule kSticky{"sticky:", 30, minutes(1)};
inline constexpr RateRule kStickyAdmin{"sticky-admin:", 60, minutes(1)};
inline constexpr RateRule kFeedBatch{"feed-batch:", 40, minutes(1)};
inline constexpr RateRule kQualityCheck{"quality-check:", 60, hours(1)};
inline constexpr RateRule kAdminBootstrap{"admin-bootstrap:", 5, minutes(30)};
// The two upload limits are settings (attach_rate_user_per_hour, attach_rate_ip_per_hour);
// these are their defaults.
inline constexpr RateRule kAttachUser{"attach:u:", 120, hours(1)};
inline constexpr RateRule kAttachIP{"attach:ip:", 240, hours(1)};
inline constexpr RateRule kPostView{"pv:", 120, hours(1)};
}  // namespace rate

}  // namespace nb
