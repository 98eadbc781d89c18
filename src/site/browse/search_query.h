#pragma once
// The substring search of posts and members shared by the search page and /api/v1/search.
// A search walks every post that might match, so the searches of the whole process share a
// bounded part of the database: at most kSearchScansAtOnce run at once (a search beyond that is
// turned away at once, never queued on a worker), and each stops at kSearchTimeLimit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/database.h"

namespace nb::detail {

inline constexpr size_t kSearchMaxChars = 80;
inline constexpr int kSearchScansAtOnce = 2;
inline constexpr std::chrono::milliseconds kSearchTimeLimit{2000};

// The LIKE argument of a query: "%" + text + "%"; "%" and "_" typed by the visitor stay
// wildcards.
std::string searchPattern(std::string_view q);

enum class SearchOutcome {
  kDone,     // the rows are every match up to the limits (a failed read gives none)
  kBusy,     // as many searches as allowed were running: nothing was searched
  kTooSlow,  // a scan ran out of time: narrower words would finish
};

struct SearchFindings {
  SearchOutcome outcome = SearchOutcome::kDone;
  Rows posts;  // live posts whose title or body matches, newest first, with author and board
  Rows users;  // active members whose display name or profile slug matches, by karma, newest
};

SearchFindings searchPostsAndUsers(std::string_view q, int64_t post_limit, int64_t user_limit);

}  // namespace nb::detail
