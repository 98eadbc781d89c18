#pragma once
// Flows started and not yet finished, kept in memory by their state value: the browser's
// cookie must name the state, and the server must still hold it. A state is taken out at the
// callback (single use) and lapses after ten minutes.
#include <cstdint>
#include <optional>
#include <string>

namespace nb {

inline constexpr int64_t kOAuthFlowSeconds = 600;

struct PendingOAuthFlow {
  std::string code_verifier;  // PKCE secret whose S256 challenge went to the provider
  int64_t expires_at = 0;     // Unix seconds
};

// Remembers a new flow; the oldest flows are dropped once too many are pending.
void rememberOAuthFlow(const std::string& state, PendingOAuthFlow flow);

// Removes the flow and returns it when it is known and has not lapsed.
std::optional<PendingOAuthFlow> takeOAuthFlow(const std::string& state);

// Forgets every pending flow (tests).
void clearOAuthFlowsForTesting();

}  // namespace nb
