#pragma once
// The console's hub relays: administrator notices, the once-a-day version check with its
// cached answer, and the dismissable new-version prompt. State lives in three files under
// cache/ in the working directory.
#include <cstdint>
#include <string>

#include "platform/base/json.h"
#include "platform/http/response.h"

namespace nb::upgrade {

// The hub's notices (a JSON object, re-encoded safely), or the empty fallback record.
void answerHubNotices(http::Response& res, bool log_requests);

// The version answer: today's cached one unless `fresh`, else the hub's; the failure record
// when the hub cannot be used. `suppress_prompt` is added from the dismissal state.
void answerVersionCheck(http::Response& res, bool fresh, bool log_requests);

// type "version": dismiss version v (kept when v is empty); any other type: snooze 24 hours.
void persistVersionDismiss(const std::string& type, const std::string& version);

// Sets data.suppress_prompt when the prompt is snoozed or its latest version was dismissed.
void applyVersionDismissSuppress(Value& data);

struct VersionDismissState {
  std::string dismissed_version;
  int64_t close_until = 0;
  int64_t updated_at = 0;
};
VersionDismissState loadVersionDismissState();

bool InstallPingDoneToday();
void MarkInstallPingSuccess();
void CacheVersionCheckBody(const std::string& body);
std::string LoadCachedVersionCheckBody();

// Tests move the clock (Unix seconds); nullptr restores the real one.
void setHubClockForTesting(int64_t (*now)());

}  // namespace nb::upgrade
