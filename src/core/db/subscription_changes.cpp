#include "core/db/subscription_changes.h"

#include "core/db/noted_changes.h"

namespace nb {
namespace {

NotedChanges& changes() {
  static auto* noted = new NotedChanges();  // lives for the whole process
  return *noted;
}

}  // namespace

void noteSubscriptionsChanged(int64_t member_id) { changes().note(member_id); }

CopyWant subscriptionsWantFor(int64_t member_id) { return changes().wantFor(member_id); }

}  // namespace nb
