#pragma once
// Effects that must wait for the running transaction to end.
#include <functional>

namespace nb {

// Runs `effect` once the transaction the running thread is in has ended (committed or rolled
// back), or at once when it is in none. Kept copies forget through it, so that a reader who
// reads before the commit cannot keep what the transaction is about to change.
void afterTransactionEnds(std::function<void()> effect);
// Whether the running thread is inside a transaction.
bool inTransaction();

}  // namespace nb
