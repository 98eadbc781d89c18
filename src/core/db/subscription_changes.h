#pragma once
// Pages show how many members subscribe to a board from a short-lived copy. Every write that
// adds or removes rows of nb_subscriptions calls noteSubscriptionsChanged once it is committed,
// and the copies are read again.
#include <cstdint>

namespace nb {

void noteSubscriptionsChanged();
// Grows by one with each change; a copy read under an older value is not used.
uint64_t subscriptionsGeneration();

}  // namespace nb
