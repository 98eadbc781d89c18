#pragma once
// The live comments of each busy thread, kept in memory: a thread page shows every comment on
// every view, and reading hundreds of rows by their keys each time costs the database more than
// the rest of the page together. Every write this process makes to a comment forgets its thread
// at once; a change made outside the process (by hand in the database) shows within
// kLiveCommentsLifetime (aged by steadyNow(), core/web/clock.h).
#include <chrono>
#include <cstdint>
#include <memory>

#include "core/db/database.h"
#include "platform/base/error.h"

namespace nb {

inline constexpr std::chrono::seconds kLiveCommentsLifetime{60};

using SharedRows = std::shared_ptr<const Rows>;

// Every column of the post's live comments (status 1), in id order.
Result<SharedRows> liveCommentsOf(int64_t post_id);

// Called after a write (committed) that adds, removes or changes a comment of the post.
void forgetLiveComments(int64_t post_id);

// Called after a write (committed) that changes this one comment.
void forgetLiveCommentsAround(int64_t comment_id);

}  // namespace nb
