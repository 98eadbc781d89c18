#pragma once
// The share bar under a thread: a fixed catalogue of share targets, a site-wide switch and one
// switch per target, handed to templates as page flags.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "platform/base/json.h"

namespace nb {

struct SharePlatform {
  std::string_view key;
  std::string_view label_key;
  std::string_view group;
};

// The 20 targets in display order.
const std::vector<SharePlatform>& sharePlatformCatalog();

using SharePlatformMap = std::map<std::string, bool>;

// Every catalogue key on.
SharePlatformMap defaultSharePlatformsMap(App& app);
// The stored switches over the defaults; a damaged setting leaves every target on.
SharePlatformMap getSharePlatforms(App& app);
// Stores all 20 switches: keys missing from `platforms` stay on, unknown keys are dropped.
void saveSharePlatforms(App& app, const SharePlatformMap& platforms);
// share_bar_enabled (default "1") is exactly "1".
bool isShareBarEnabled(App& app);
// ShareBarEnabled, SharePlatforms, SharePlatformItems, ShareEnabledCount, SharePlatformTotal.
// An empty language means the site's default language; a null `data` is left alone.
void injectSharePageFlags(App& app, Value* data, std::string_view lang);
// ShareQRCode: the QR code of `address` as inline SVG, set only when the bar is on and the QR
// code or WeChat target is on (both show it). Runs after injectSharePageFlags.
void attachShareQRCode(Value& data, std::string_view address, std::string_view lang);

}  // namespace nb
