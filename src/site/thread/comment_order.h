#pragma once
// The order of a thread's comments: a tree by score, walked depth first.
#include "core/db/database.h"

namespace nb {

inline constexpr int64_t kMaxCommentDepth = 8;

// Stable, in place: score descending, then id ascending (both read as integers).
void sortCommentsByScoreThenID(Rows& rows);

// The comments in thread order, each with `depth` (0..8); the first top-level comment gets
// `is_preferred` when its score is above 0. Comments the walk cannot reach (missing parent,
// parent loops) follow the tree at depth 1. Every input row appears exactly once.
Rows sortCommentsHot(Rows rows);

}  // namespace nb
