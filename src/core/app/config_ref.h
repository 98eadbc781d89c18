#pragma once
// The application's configuration record. The install wizard replaces it while other requests
// read it, so the pointer is swapped atomically; replaced records are kept for the life of the
// process (a handful at most), so a reference taken through -> or * never dangles.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/config/config.h"

namespace nb {

class ConfigRef {
 public:
  ConfigRef(ConfigPtr cfg = nullptr) : current_(cfg.get()) { keep(std::move(cfg)); }  // NOLINT
  ConfigRef(const ConfigRef&) = delete;
  ConfigRef& operator=(const ConfigRef&) = delete;

  ConfigRef& operator=(ConfigPtr cfg) {
    Config* raw = cfg.get();
    keep(std::move(cfg));
    current_.store(raw, std::memory_order_release);
    return *this;
  }

  ConfigPtr get() const {
    Config* raw = current_.load(std::memory_order_acquire);
    std::lock_guard lock(mu_);
    for (const auto& held : held_) {
      if (held.get() == raw) return held;
    }
    return nullptr;
  }
  operator ConfigPtr() const { return get(); }  // NOLINT: reads like the plain pointer it was
  explicit operator bool() const { return current_.load(std::memory_order_acquire) != nullptr; }
  Config* operator->() const { return current_.load(std::memory_order_acquire); }
  Config& operator*() const { return *current_.load(std::memory_order_acquire); }

  friend bool operator==(const ConfigRef& a, const ConfigPtr& b) { return a.operator->() == b.get(); }
  friend bool operator==(const ConfigPtr& a, const ConfigRef& b) { return b == a; }
  friend bool operator==(const ConfigRef& a, std::nullptr_t) { return !a; }

 private:
  void keep(ConfigPtr cfg) {
    if (!cfg) return;
    std::lock_guard lock(mu_);
    held_.push_back(std::move(cfg));
  }

  std::atomic<Config*> current_;
  mutable std::mutex mu_;
  std::vector<ConfigPtr> held_;
};

}  // namespace nb
