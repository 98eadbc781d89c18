#include "core/db/subscription_changes.h"

#include "core/db/noted_changes.h"

namespace nb {
namespace {

NotedChanges& changes() {
  static auto* noted = new NotedChanges();  // lives for the whole process
  return *noted;
}

}  // namespace

void noteSubscriptionsChanged() { changes().note(0); }

uint64_t subscriptionsGeneration() { return changes().generation(); }

}  // namespace nb
