#pragma once
// A value read from the database and kept, with what it was read under: the handle, the
// generation of the changes that readers depend on, and the time. The rule for reading it
// again holds here once:
//   - a copy is up to date while it is younger than the lifetime and no change was noted since
//     its read began (a read that began before a change is kept under its older generation, so
//     the next request reads again);
//   - one request at a time reads; while it reads, the others are served the copy they have,
//     or, when there is none they may use, they wait for that one read and share its result;
//   - a request may require a generation (the viewer's own last change): a copy read under an
//     older one is never given to it, and it waits for a read that began late enough;
//   - a request may ask by age alone: changes noted since the read leave the copy in use for it
//     until the lifetime ends (a copy whose read costs too much to follow every change);
//   - drop() forgets the copy, and a read under way when it came is not kept nor shared with
//     requests that come after it;
//   - a read that fails, or during which a statement failed, is given to the requests that
//     waited for it but not kept: an outage is not "no rows".
// No lock is held while the read runs.
//   KeptCopy<Rows> copy(std::chrono::seconds(45));
//   Rows rows = copy.get(DB(), livePostsWantFor(viewer), [](Database& db) { ... });
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/db/database.h"
#include "core/web/clock.h"

namespace nb {

// What a request asks of a kept copy.
struct CopyWant {
  uint64_t generation = 0;  // changes noted so far: a copy read under fewer is out of date
  uint64_t required = 0;    // a copy read under fewer is never given to this request
  bool by_age = false;      // only the copy's age (and `required`) put it out of date
};

template <typename T>
class KeptCopy {
 public:
  // Nothing: the read failed.
  using Read = std::function<std::optional<T>(Database& db)>;

  explicit KeptCopy(std::chrono::steady_clock::duration lifetime) : lifetime_(lifetime) {}

  // The value for this request: T{} without a database or when the read it got failed.
  T get(const std::shared_ptr<Database>& db, CopyWant want, const Read& read) {
    if (!db) return T{};
    std::unique_lock lock(mu_);
    for (;;) {
      const bool usable = usableFor(db, want);
      if (usable && upToDate(want)) return kept_->value;
      if (!flight_) break;
      if (usable) return kept_->value;  // while the one read under way finishes
      const std::shared_ptr<Flight> flight = flight_;
      cv_.wait(lock, [&] { return flight->done; });
      if (flight->drops == drops_ && flight->generation >= want.required &&
          SameHandle(flight->source, db)) {
        return flight->value.value_or(T{});
      }
      // That read began too early for this request (or before a drop): look again.
    }
    return readNow(lock, db, want, read);
  }

  // Forgets the copy; the next request reads again.
  void drop() {
    std::lock_guard lock(mu_);
    kept_.reset();
    ++drops_;
  }

 private:
  struct Kept {
    T value;
    uint64_t generation;
    uint64_t drops;
    std::chrono::steady_clock::time_point read_at;
    std::weak_ptr<Database> source;
  };
  struct Flight {
    std::weak_ptr<Database> source;
    uint64_t generation;
    uint64_t drops;
    bool done = false;
    std::optional<T> value;
  };

  bool usableFor(const std::shared_ptr<Database>& db, const CopyWant& want) const {
    return kept_ && kept_->drops == drops_ && kept_->generation >= want.required &&
           SameHandle(kept_->source, db);
  }

  bool upToDate(const CopyWant& want) const {
    return (want.by_age || kept_->generation >= want.generation) &&
           steadyNow() - kept_->read_at < lifetime_;
  }

  T readNow(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Database>& db, CopyWant want,
            const Read& read) {
    auto flight = std::make_shared<Flight>(Flight{db, want.generation, drops_});
    flight_ = flight;
    lock.unlock();
    std::optional<T> value;
    bool clean = false;
    try {
      FailedStatementWatch watch;
      value = read(*db);
      clean = watch.clean();
    } catch (...) {
      lock.lock();
      land(*flight, std::nullopt);  // or every later request would wait for it
      throw;
    }
    lock.lock();
    if (value && clean && flight->drops == drops_) {
      kept_ = Kept{*value, flight->generation, flight->drops, steadyNow(), db};
    }
    land(*flight, value);
    return std::move(value).value_or(T{});
  }

  // Ends the read under way and wakes those who wait for it; called with the lock held.
  void land(Flight& flight, const std::optional<T>& value) {
    flight.value = value;
    flight.done = true;
    flight_.reset();
    cv_.notify_all();
  }

  const std::chrono::steady_clock::duration lifetime_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Kept> kept_;
  std::shared_ptr<Flight> flight_;  // the one read under way
  uint64_t drops_ = 0;
};

// One KeptCopy per key, each with its own rule and lock; a copy stays for the process once made.
template <typename Key, typename T>
class KeptCopies {
 public:
  using Read = typename KeptCopy<T>::Read;

  explicit KeptCopies(std::chrono::steady_clock::duration lifetime) : lifetime_(lifetime) {}

  T get(const Key& key, const std::shared_ptr<Database>& db, CopyWant want, const Read& read) {
    return copyOf(key).get(db, want, read);
  }

  void dropAll() {
    std::lock_guard lock(mu_);
    for (auto& [key, copy] : copies_) copy->drop();
  }

 private:
  KeptCopy<T>& copyOf(const Key& key) {
    std::lock_guard lock(mu_);
    std::unique_ptr<KeptCopy<T>>& copy = copies_[key];
    if (!copy) copy = std::make_unique<KeptCopy<T>>(lifetime_);
    return *copy;
  }

  const std::chrono::steady_clock::duration lifetime_;
  std::mutex mu_;
  std::map<Key, std::unique_ptr<KeptCopy<T>>> copies_;
};

}  // namespace nb
