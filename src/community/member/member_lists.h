#pragma once
// The lists and counts the member-centre tabs show, each read fresh from the database. A
// failing read gives an empty list (or zero counts); the page still renders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/database.h"

namespace nb::detail {

// Post status a `status` query value selects: "hidden" 0, "scheduled" 2, "all" none (every
// status), anything else 1.
std::optional<int64_t> postStatusFilter(std::string_view filter);
// The same for comments: "hidden" 0, "all" none, anything else 1.
std::optional<int64_t> commentStatusFilter(std::string_view filter);

Rows memberPosts(int64_t user_id, std::optional<int64_t> status);
Rows memberComments(int64_t user_id, std::optional<int64_t> status);
// The newest 80 notices as they were before this read; marking them read is separate.
Rows memberNotices(int64_t user_id);
void markAllNoticesRead(int64_t user_id);
Rows memberFavorites(int64_t user_id);
Rows memberAttachments(int64_t user_id);
Rows memberSubscriptions(int64_t user_id);
Rows moderatedBoards(int64_t user_id);

struct OverviewCounts {
  int64_t subscriptions = 0;
  int64_t posts = 0;  // every status
};
OverviewCounts overviewCounts(int64_t user_id);

// Every column of the member's row except the password hash; empty when the row is missing.
Row memberRow(int64_t user_id);

// Rows of a query, or an empty list without a database or when it fails.
Rows rowsOrEmpty(const std::string& sql, const Args& args);

}  // namespace nb::detail
