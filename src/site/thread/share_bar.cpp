/*
 * Turns the fixed catalogue of share targets and the stored switches into page data. The catalogue
 * drives everything else: defaults, reading, saving and page flags all walk it or check against
 * it. The switches live as one JSON object in a setting and are laid over an all-on map, so a
 * target without a stored switch is on. injectSharePageFlags writes the flags into the page data
 * and attachShareQRCode reads them back from there, so the two must run in that order on the same
 * data. Drawn QR codes are kept in one cache shared by the whole process.
 */
#include "site/thread/share_bar.h"

#include "body/render/text_cache.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/qr/qr_code.h"
#include "platform/tmpl/template.h"

namespace nb {
namespace {

bool inCatalog(const std::string& key) {
  for (const SharePlatform& platform : sharePlatformCatalog()) {
    if (platform.key == key) return true;
  }
  return false;
}

// Only a JSON object whose every value is a boolean is taken; anything else is damaged.
bool readStoredSwitches(const std::string& text, SharePlatformMap& into) {
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // fails the object check below.
  Value stored = Value::parse(text, nullptr, false);
  if (!stored.is_object()) return false;
  // Decoded apart from `into`, so that a bad value late in the object leaves the caller's map
  // untouched.
  SharePlatformMap decoded;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    if (!it.value().is_boolean()) return false;
    decoded[it.key()] = it.value().get<bool>();
  }
  for (const auto& [key, on] : decoded) {
    if (inCatalog(key)) into[key] = on;
  }
  return true;
}

}  // namespace

const std::vector<SharePlatform>& sharePlatformCatalog() {
  // The order here is the order of SharePlatformItems. The keys are also the names in the stored
  // setting: after a key is renamed, its old switch no longer matches and the target is on again.
  static const std::vector<SharePlatform> catalog = {
      {"link", "share.platform.link", "general"},
      {"qrcode", "share.platform.qrcode", "general"},
      {"email", "share.platform.email", "general"},
      {"native", "share.platform.native", "general"},
      {"whatsapp", "share.platform.whatsapp", "messaging"},
      {"telegram", "share.platform.telegram", "messaging"},
      {"facebook", "share.platform.facebook", "global"},
      {"x", "share.platform.x", "global"},
      {"linkedin", "share.platform.linkedin", "global"},
      {"pinterest", "share.platform.pinterest", "global"},
      {"reddit", "share.platform.reddit", "global"},
      {"threads", "share.platform.threads", "global"},
      {"bluesky", "share.platform.bluesky", "global"},
      {"hackernews", "share.platform.hackernews", "global"},
      {"wechat", "share.platform.wechat", "chinese"},
      {"qq", "share.platform.qq", "chinese"},
      {"qzone", "share.platform.qzone", "chinese"},
      {"weibo", "share.platform.weibo", "chinese"},
      {"tieba", "share.platform.tieba", "chinese"},
      {"douban", "share.platform.douban", "chinese"},
  };
  return catalog;
}

SharePlatformMap defaultSharePlatformsMap(App&) {
  SharePlatformMap platforms;
  for (const SharePlatform& platform : sharePlatformCatalog()) {
    platforms[std::string(platform.key)] = true;
  }
  return platforms;
}

SharePlatformMap getSharePlatforms(App& app) {
  SharePlatformMap platforms = defaultSharePlatformsMap(app);
  const std::string stored = trimSpace(GetSettingRaw("share_platforms"));
  if (stored.empty()) return platforms;
  SharePlatformMap read = platforms;
  // {"x": false} turns x off and leaves the other 19 on; {"x": 0} is refused as a whole, since 0
  // is not a boolean, and all 20 stay on.
  if (readStoredSwitches(stored, read)) return read;
  return platforms;
}

void saveSharePlatforms(App& app, const SharePlatformMap& given) {
  SharePlatformMap platforms = defaultSharePlatformsMap(app);
  for (auto& [key, on] : platforms) {
    auto it = given.find(key);
    if (it != given.end()) on = it->second;
  }
  Value encoded = Value::object();  // nlohmann's object keeps its keys sorted
  for (const auto& [key, on] : platforms) encoded[key] = on;
  if (Error err = UpsertSetting("share_platforms", encoded.dump())) {
    logf("share platforms: save failed: {}", err.message());
  }
}

bool isShareBarEnabled(App&) { return GetSetting("share_bar_enabled", "1") == "1"; }

void injectSharePageFlags(App& app, Value* data, std::string_view lang) {
  if (data == nullptr) return;
  const std::string language = lang.empty() ? GetI18n().DefaultLang() : std::string(lang);
  const SharePlatformMap platforms = getSharePlatforms(app);
  Value items = Value::array();
  Value switches = Value::object();
  int64_t enabled_count = 0;
  for (const SharePlatform& platform : sharePlatformCatalog()) {
    const std::string key(platform.key);
    // at() cannot throw here: the map starts from the defaults, which hold every catalogue key.
    const bool on = platforms.at(key);
    // Counts switched-on targets whether or not the bar itself is enabled.
    if (on) ++enabled_count;
    switches[key] = on;
    items.push_back({{"Key", key},
                     {"Label", TLang(language, platform.label_key)},
                     {"Group", platform.group},
                     {"Enabled", on}});
  }
  (*data)["ShareBarEnabled"] = isShareBarEnabled(app);
  (*data)["SharePlatforms"] = std::move(switches);
  (*data)["SharePlatformItems"] = std::move(items);
  (*data)["ShareEnabledCount"] = enabled_count;
  (*data)["SharePlatformTotal"] = static_cast<int64_t>(sharePlatformCatalog().size());
}

namespace {

// A thread's code is the same on every view: each is drawn once and then kept.
std::string qrCodeSVG(std::string_view address, std::string_view label) {
  static auto* drawn = new TextKeyedCache<std::string>(
      4u << 20, 4u << 10, [](const std::string& svg) { return svg.size(); });
  // The label goes into the SVG call too, so one address has an entry per label. The newline keeps
  // label "ab" with address "c" apart from "a" with "bc".
  std::string key(label);
  key += '\n';
  key += address;
  if (std::optional<std::string> kept = drawn->find(key)) return std::move(*kept);
  std::string svg = qr::svg(address, label);
  drawn->keep(key, svg);
  return svg;
}

}  // namespace

void attachShareQRCode(Value& data, std::string_view address, std::string_view lang) {
  if (data.value("ShareBarEnabled", false) != true) return;
  const Value& on = data.value("SharePlatforms", Value::object());
  if (on.value("qrcode", false) != true && on.value("wechat", false) != true) return;
  std::string drawn = qrCodeSVG(address, TLang(lang, "share.qr_title"));
  // With an empty drawing the key stays unset.
  if (!drawn.empty()) data["ShareQRCode"] = tmpl::trustedHTML(std::move(drawn));
}

}  // namespace nb
