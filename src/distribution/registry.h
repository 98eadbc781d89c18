#pragma once
// The outside publishing platforms a member's post can be distributed to, their public
// description for page scripts, and the site's distribution settings.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace nb::dist {

using AdapterKind = std::string;

struct Platform {
  std::string ID;
  std::string Name;
  std::string NameEn;
  std::string Icon;
  std::string LoginURL;
  std::string EditorURL;
  std::vector<std::string> HostPatterns;
  AdapterKind Kind;
  std::string Tier;  // "T3": offered only after the high-risk acknowledgement
  std::string RiskLevel;
  bool DefaultOn = false;
  bool SupportsDraft = false;
  bool SupportsPublish = false;
  std::string ImageMode;
  std::string Stability;
  int64_t MinIntervalSec = 0;
  int64_t DailyMaxPerAcct = 0;
  std::string Form;
  std::string Market;
  std::string Channel;
  bool Canonical = false;
  std::string AudienceLang;
};

// The six platforms in registry order, normalised once on first use; read-only afterwards.
const std::vector<Platform>& Registry();

// What start-up applies to every row: an empty Market becomes "cn", an empty Channel the Kind.
void normalizePlatform(Platform& platform);

// The 20 keys page scripts see of a platform; `enabled` is the caller's verdict.
Value PublicMeta(bool enabled, const Platform& platform);

// The platform's site as a short host label ("csdn.net"), from the editor address, else the
// sign-in address; the platform id when neither parses.
std::string siteHostLabel(const Platform& platform);

// Split at ",", trim each piece, drop empty pieces and repeats; first appearance order.
std::vector<std::string> splitCSV(std::string_view text);

struct DistConfig {
  std::vector<std::string> Platforms;
  bool HighRiskAck = false;
  std::string DefaultMode = "draft";
  int64_t MinIntervalSec = 30;
  bool AllowPublish = true;
};

// The distribution settings as they stand now (read afresh on every call).
DistConfig LoadConfig();

// Where LoadConfig reads settings: (key, default) -> the stored value or the default. Until one
// is installed at start-up every setting takes its default.
using SettingReader = std::function<std::string(const std::string&, const std::string&)>;
void SetGetSettingFunc(SettingReader reader);

}  // namespace nb::dist
