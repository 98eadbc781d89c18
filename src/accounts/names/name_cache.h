#pragma once
// The three names pages show with an author (sign-in name, display name, profile slug), kept in
// memory so that a thread with hundreds of comments does not look its authors up row by row on
// every view. Every change of these names in this process forgets the member at once; a change
// made outside the process (by hand in the database) shows within kMemberNamesLifetime
// (aged by steadyNow(), core/web/clock.h).
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/error.h"

namespace nb {

inline constexpr std::chrono::seconds kMemberNamesLifetime{60};

struct MemberNames {
  std::string username;
  std::string display_name;
  std::string profile_slug;
};

using MemberNameMap = std::unordered_map<int64_t, MemberNames>;

// The names of the given members; a member without a row is absent from the map. The names not
// kept (or kept too long) are read in one statement per 256 members. Fails only when that read
// fails.
Result<MemberNameMap> memberNames(const std::vector<int64_t>& user_ids);

// Called after a statement that changes a member's user name, display name or profile slug.
void forgetMemberNames(int64_t user_id);

}  // namespace nb
