/*
 * Keeps pending sign-in flows in one process-wide table guarded by a mutex. The table has two
 * indexes, by state for the callback's lookup and by expiry for dropping old flows, and each entry
 * must be in both. Adding a flow first clears lapsed ones and makes room; taking one removes it
 * from both indexes before its expiry is judged.
 */
#include "accounts/oauth/flow_state.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "core/web/clock.h"

namespace nb {
namespace {

// Enough for a busy site's sign-ins within ten minutes; a flood of starts only pushes out the
// oldest pending flows.
constexpr size_t kMaxPendingFlows = 20000;

struct FlowTable {
  std::mutex mu;
  std::unordered_map<std::string, PendingOAuthFlow> by_state;
  std::multimap<int64_t, std::string> by_expiry;

  // The state is read through the iterator, so by_state has to be erased first. The caller must
  // hold mu.
  void eraseExpiring(std::multimap<int64_t, std::string>::iterator it) {
    by_state.erase(it->second);
    by_expiry.erase(it);
  }
  void sweep(int64_t now_sec) {
    while (!by_expiry.empty() && by_expiry.begin()->first < now_sec) eraseExpiring(by_expiry.begin());
  }
};

FlowTable& table() {
  static FlowTable t;
  return t;
}

}  // namespace

void rememberOAuthFlow(const std::string& state, PendingOAuthFlow flow) {
  FlowTable& t = table();
  std::lock_guard lock(t.mu);
  t.sweep(now());
  while (t.by_state.size() >= kMaxPendingFlows) t.eraseExpiring(t.by_expiry.begin());
  if (t.by_state.count(state)) return;  // 24 random bytes do not repeat
  // Must precede the next line, which moves flow away.
  t.by_expiry.emplace(flow.expires_at, state);
  t.by_state.emplace(state, std::move(flow));
}

std::optional<PendingOAuthFlow> takeOAuthFlow(const std::string& state) {
  FlowTable& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.by_state.find(state);
  if (it == t.by_state.end()) return std::nullopt;
  PendingOAuthFlow flow = std::move(it->second);
  t.by_state.erase(it);
  auto range = t.by_expiry.equal_range(flow.expires_at);
  // Several flows may expire in the same second, so the state picks the right entry among them.
  for (auto e = range.first; e != range.second; ++e) {
    if (e->second == state) {
      t.by_expiry.erase(e);
      break;
    }
  }
  if (flow.expires_at < now()) return std::nullopt;
  return flow;
}

void clearOAuthFlowsForTesting() {
  FlowTable& t = table();
  std::lock_guard lock(t.mu);
  t.by_state.clear();
  t.by_expiry.clear();
}

}  // namespace nb
