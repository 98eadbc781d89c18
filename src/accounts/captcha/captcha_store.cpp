/*
 * Keeps issued codes in memory by key, each until it is taken or expires. put stores the
 * upper-cased code with its expiry time, take hands it out once, and a detached sweeper thread
 * purges what nobody took. One mutex guards the map for all of them.
 */
#include <chrono>
#include <thread>
#include <utility>

#include "accounts/captcha/captcha.h"
#include "accounts/captcha/captcha_text.h"
#include "core/web/clock.h"

namespace nb {
namespace {

void sweepForever() {
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(kCaptchaSweepIntervalSec));
    captchaStore().purge();
  }
}

}  // namespace

CaptchaStore::CaptchaStore() : CaptchaStore(now) {}

CaptchaStore::CaptchaStore(Clock clock) : clock_(std::move(clock)) {}

void CaptchaStore::put(const std::string& key, const std::string& code) {
  captchaEntry entry{detail::captchaUpper(code), clock_() + kCaptchaLifetimeSec};
  std::lock_guard<std::mutex> lock(mu_);
  // An entry already under this key is replaced, code and expiry both.
  items_[key] = std::move(entry);
}

std::optional<std::string> CaptchaStore::take(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  captchaEntry entry = std::move(it->second);
  // Erased before the expiry check, so a key is spent by its first take, even a late one.
  items_.erase(it);
  // An entry expiring at 1000 is still given at 1000 and refused at 1001; purge draws the same
  // line.
  if (clock_() > entry.expiresAt) return std::nullopt;
  return std::move(entry.code);
}

void CaptchaStore::purge() {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t current = clock_();
  std::erase_if(items_, [current](const auto& item) { return item.second.expiresAt < current; });
}

// Expired entries count until they are taken or swept.
size_t CaptchaStore::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_.size();
}

CaptchaStore& captchaStore() {
  // Never destroyed: the sweeper may still run while the process exits.
  static CaptchaStore* store = new CaptchaStore();
  return *store;
}

void StartCaptchaSweeper() {
  static std::once_flag started;
  std::call_once(started, [] {
    captchaStore();  // made before the sweeper can reach it
    std::thread(sweepForever).detach();
  });
}

}  // namespace nb
