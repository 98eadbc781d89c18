// The client address and the search rate limit.
#include "core/guards/guards.h"
#include "core/web/client_ip.h"
#include "core/web/text.h"

namespace nb {

std::string clientKey(App&, const http::Request& req) { return ClientIP(req); }

bool allowSearch(App& app, const http::Request& req) {
  std::string who = trimSpace(clientKey(app, req));
  // Requests without a readable address share one counter instead of going uncounted.
  if (who.empty()) who = "unknown";
  const RateRule& by_ip = rate::kSearchIP;
  // The address is tested first, so a request refused here never reaches the member's counter.
  if (!app.Limit.Allow(by_ip.key(who), by_ip.limit, by_ip.window)) return false;

  SessionPtr session = app.Sess.FromRequest(req, kSessionKindUser);
  // Visitors who are not signed in are limited by address alone.
  if (!session || session->UserID <= 0) return true;
  const RateRule& by_member = rate::kSearchUID;
  return app.Limit.Allow(by_member.key(session->UserID), by_member.limit, by_member.window);
}

}  // namespace nb
