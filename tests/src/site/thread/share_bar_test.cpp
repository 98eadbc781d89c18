/*
 * Checks the share bar's settings and the data they put into a thread page. The tests store values
 * under share_platforms and share_bar_enabled, then read the effect back through
 * injectSharePageFlags, which the fixture's flags() wraps. Missing or damaged settings must leave
 * all twenty targets on.
 */
#include "site/thread/share_bar.h"

#include <gtest/gtest.h>

#include "core/db/settings.h"
#include "platform/tmpl/template.h"
#include "tests/src/site/thread/thread_fixture.h"

namespace nb::thread_test {
namespace {

class ShareBarTest : public ThreadTest {
 protected:
  // Starts from an empty object on each call, so nothing from an earlier setting is carried over.
  Value flags() {
    Value data = Value::object();
    injectSharePageFlags(*app_, &data, "en");
    return data;
  }
};

TEST_F(ShareBarTest, DefaultsShowEveryTarget) {
  Value data = flags();
  EXPECT_EQ(data["ShareBarEnabled"], true);
  EXPECT_EQ(data["ShareEnabledCount"], 20);
  EXPECT_EQ(data["SharePlatformTotal"], 20);
  ASSERT_EQ(data["SharePlatformItems"].size(), 20u);
  EXPECT_EQ(
      data["SharePlatformItems"][0],
      (Value{{"Key", "link"}, {"Label", "Copy link"}, {"Group", "general"}, {"Enabled", true}}));
  EXPECT_EQ(data["SharePlatformItems"][19]["Key"], "douban");
  EXPECT_EQ(data["SharePlatforms"].size(), 20u);
}

// One value that isn't a boolean spoils the whole setting: with "qq":"no" even weibo counts as on
// again, giving 20 and not 19. An unknown key is merely ignored, so the first case switches off
// two of 20.
TEST_F(ShareBarTest, StoredSwitchesAndDamagedValues) {
  const struct {
    const char* stored;
    int64_t enabled;
  } cases[] = {
      {R"({"weibo":false,"qq":false,"myspace":false})", 18},
      {"not json", 20},
      {R"({"weibo":false,"qq":"no"})", 20},
      {"[false]", 20},
      {"  ", 20},
  };
  for (const auto& c : cases) {
    setSetting("share_platforms", c.stored);
    Value data = flags();
    EXPECT_EQ(data["ShareEnabledCount"], c.enabled) << c.stored;
    EXPECT_FALSE(data["SharePlatforms"].contains("myspace"));
  }
  setSetting("share_platforms", R"({"weibo":false})");
  EXPECT_EQ(flags()["SharePlatforms"]["weibo"], false);
}

TEST_F(ShareBarTest, SavingStoresAllTwentyKeys) {
  // Keys left out, such as weibo, are stored as on, and unknown ones are dropped.
  saveSharePlatforms(*app_, {{"link", true}, {"qrcode", false}, {"bogus", true}});
  Value stored = Value::parse(GetSettingRaw("share_platforms"));
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_EQ(stored["qrcode"], false);
  EXPECT_EQ(stored["weibo"], true);
  EXPECT_FALSE(stored.contains("bogus"));

  SharePlatformMap only_link;
  // Every key has to be named as off, since an omitted one would be saved as on.
  for (const SharePlatform& p : sharePlatformCatalog()) only_link[std::string(p.key)] = false;
  only_link["link"] = true;
  saveSharePlatforms(*app_, only_link);
  EXPECT_EQ(flags()["ShareEnabledCount"], 1);
}

TEST_F(ShareBarTest, OnlyTheTextOneSwitchesTheBarOn) {
  exec("REPLACE INTO nb_settings (k, v) VALUES ('share_bar_enabled', 'true')");
  // The row was written with plain SQL, so the cached settings have to be discarded before the new
  // value is read.
  InvalidateSettingsCache();
  EXPECT_FALSE(isShareBarEnabled(*app_));
  setSetting("share_bar_enabled", "1");
  EXPECT_TRUE(isShareBarEnabled(*app_));
  // A null target must be tolerated.
  injectSharePageFlags(*app_, nullptr, "");
  EXPECT_EQ(flags()["SharePlatformItems"][0]["Label"], "Copy link");
}

TEST_F(ShareBarTest, TheQRCodeIsDrawnWhileTheQRCodeOrWeChatTargetIsOn) {
  const std::string address = "https://forum.example/topic/12";
  // Reads the settings afresh on each call and returns an empty string when no code was attached.
  auto qr = [&]() {
    Value data = flags();
    attachShareQRCode(data, address, "en");
    return data.contains("ShareQRCode") ? tmpl::toPlain(data["ShareQRCode"]).get<std::string>()
                                        : std::string();
  };
  // rfind from position 0 can match at the very start alone, so this means "begins with".
  EXPECT_EQ(qr().rfind("<svg ", 0), 0u);
  setSetting("share_platforms", R"({"qrcode": false})");
  EXPECT_NE(qr(), "") << "WeChat alone still shows the code";
  setSetting("share_platforms", R"({"qrcode": false, "wechat": false})");
  EXPECT_EQ(qr(), "");
  // An empty setting turns all targets on again, so the missing code below is due to the bar's own
  // switch.
  setSetting("share_platforms", "");
  setSetting("share_bar_enabled", "0");
  EXPECT_EQ(qr(), "");
}

}  // namespace
}  // namespace nb::thread_test
