#pragma once
// Request threads that may be inside a write at once. A write can wait on a lock for seconds (a
// row another member holds, a backup's global read lock, a dump's table locks), and a request
// thread that waits serves nobody: if every one of them waited, the pages that write nothing
// would queue behind them. So at most a bounded number of request threads are inside writes
// (from asking for a write connection until it is given back); a write beyond them is refused
// at once and its request answered busy. While writes keep getting through (a burst of
// comments on a healthy database) a write beyond the bound waits its turn instead; only when
// none has got through for a while, nor has the bound been empty since, are the writers inside
// taken to wait on a lock.
//
// Only threads inside a RequestWriteGateScope are counted; background tasks write unbounded.
// A thread already inside a write (a transaction, its nested calls, its after-commit effects)
// is not counted again.
#include <cstddef>

#include "platform/base/error.h"

namespace nb {

// 0: no bound.
void setRequestWriteLimit(size_t limit);

class RequestWriteGateScope {
 public:
  RequestWriteGateScope();
  ~RequestWriteGateScope();
  RequestWriteGateScope(const RequestWriteGateScope&) = delete;
  RequestWriteGateScope& operator=(const RequestWriteGateScope&) = delete;

 private:
  bool outer_;
};

// True when `error` is the gate's refusal.
bool writeRefusedAsBusy(const Error& error);

namespace detail {

// Held for the length of one write; refused() when the bound is full of writers that are not
// finishing. The refusal is counted as a statement that found the database unavailable, so the
// request is answered busy.
class WriteSlot {
 public:
  WriteSlot();
  ~WriteSlot();
  WriteSlot(const WriteSlot&) = delete;
  WriteSlot& operator=(const WriteSlot&) = delete;

  // The error to answer with when the slot was refused; empty when it was granted.
  const Error& refused() const { return refused_; }
  // How the write ended: whether it got through, or waited and was given up.
  void finished(const Error& outcome);

 private:
  bool counted_ = false;
  bool got_through_ = false;
  Error refused_;
};

}  // namespace detail
}  // namespace nb
