#pragma once
// Finding a member by the exact user name a console account carries.
#include <string_view>

namespace nb {

// The condition on nb_users that finds the member named exactly `?` (bind the name twice): the
// column's collation alone ignores case and accents and would take a member "ADMIN" or "admín"
// for the console account "admin". The first half lets the unique key find the row.
inline constexpr std::string_view kSameUsernameExactly = "username = ? AND BINARY username = ?";

// The condition on nb_users that finds a member whose name differs from `?` only in case or
// accents (bind the name twice): someone else, whose row leaves the key no room for `?`.
inline constexpr std::string_view kUsernameInAnotherCase = "username = ? AND BINARY username <> ?";

}  // namespace nb
