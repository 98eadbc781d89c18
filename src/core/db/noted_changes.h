#pragma once
// The committed writes of one kind that kept copies depend on (KeptCopy): a generation that
// grows by one with each, and the generation of each member's own last write, so that the
// member's next view can require a copy read after it while everyone else may be served the
// copy at hand. A member's write is remembered for ten minutes: long after any copy read
// before it has been read again.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/db/kept_copy.h"

namespace nb {

class NotedChanges {
 public:
  // A write by `member_id` (0: by none, such as a worker); noted at once and again when the
  // running transaction, if any, has ended. The instance must outlive that transaction.
  void note(int64_t member_id);
  uint64_t generation() const;
  // What a view of `member_id` (0: a guest) asks of a copy.
  CopyWant wantFor(int64_t member_id) const;
  // The same for a copy that follows only its writers: everyone else is served it until it ages.
  CopyWant agedWantFor(int64_t member_id) const;

 private:
  struct Own {
    uint64_t generation;
    int64_t at;  // Unix seconds
  };
  void noteNow(int64_t member_id);
  void forgetOld(int64_t now_sec);

  mutable std::mutex mu_;
  std::atomic<uint64_t> generation_{0};  // raised under mu_, read without it
  std::unordered_map<int64_t, Own> own_;
};

}  // namespace nb
