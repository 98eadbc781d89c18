#pragma once
// Pages show how many members subscribe to a board from a short-lived copy. Every write that
// adds or removes rows of nb_subscriptions calls noteSubscriptionsChanged, naming the member
// whose subscriptions changed: the copies are read again, and that member's own next view is
// never given a copy read before his change.
#include <cstdint>

#include "core/db/kept_copy.h"

namespace nb {

void noteSubscriptionsChanged(int64_t member_id);
// What a view of `member_id` (0: a guest) asks of a copy of the counts.
CopyWant subscriptionsWantFor(int64_t member_id);

}  // namespace nb
