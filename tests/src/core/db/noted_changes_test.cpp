// Noted changes: the generation every copy is read under, and the one a member's own last
// change asks of his views, remembered for ten minutes.
#include "core/db/noted_changes.h"

#include <gtest/gtest.h>

#include "core/web/clock.h"

namespace nb {
namespace {

TEST(NotedChanges, AMembersViewRequiresHisOwnLastChange) {
  int64_t clock = 1'000'000;
  setClockForTesting([&] { return clock; });
  NotedChanges changes;
  EXPECT_EQ(changes.generation(), 0u);
  changes.note(7);
  changes.note(0);
  changes.note(8);
  EXPECT_EQ(changes.generation(), 3u);
  EXPECT_EQ(changes.wantFor(0).generation, 3u);
  EXPECT_EQ(changes.wantFor(0).required, 0u);
  EXPECT_EQ(changes.wantFor(7).required, 1u);
  EXPECT_EQ(changes.wantFor(8).required, 3u);
  EXPECT_EQ(changes.wantFor(9).required, 0u);
  clock += 599;
  EXPECT_EQ(changes.wantFor(7).required, 1u);
  clock += 1;
  EXPECT_EQ(changes.wantFor(7).required, 0u) << "every copy has been read again since";
  setClockForTesting(nullptr);
}

}  // namespace
}  // namespace nb
