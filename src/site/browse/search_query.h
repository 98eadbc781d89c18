#pragma once
// The substring search of posts and members shared by the search page and /api/v1/search.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/database.h"

namespace nb::detail {

inline constexpr size_t kSearchMaxChars = 80;

// The LIKE argument of a query: "%" + text + "%"; "%" and "_" typed by the visitor stay
// wildcards.
std::string searchPattern(std::string_view q);

// Live posts whose title or body matches, newest first, with author and board columns.
Rows searchPosts(std::string_view q, int64_t limit);
// Active members whose display name or profile slug matches, by karma, then newest.
Rows searchUsers(std::string_view q, int64_t limit);

}  // namespace nb::detail
