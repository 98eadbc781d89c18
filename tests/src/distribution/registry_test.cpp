// The platform registry: its start-up normalisation, the public description, the host labels,
// the comma lists and the settings reader's rules and defaults.
#include "distribution/registry.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nb::dist {
namespace {

using Settings = std::map<std::string, std::string>;

// Installs a reader over `settings` that answers as the site settings do: the default for a
// missing or empty value.
class SettingsScope {
 public:
  // The lambda takes its own copy of the map, so the installed reader does not depend on the
  // argument that built it.
  explicit SettingsScope(Settings settings) {
    SetGetSettingFunc([settings](const std::string& key, const std::string& fallback) {
      auto it = settings.find(key);
      // An entry present but empty takes the same branch as an absent one, so a case that sets ""
      // exercises the caller's default and not an empty text.
      return it == settings.end() || it->second.empty() ? fallback : it->second;
    });
  }
  // Clears the reader instead of restoring an earlier one, so two scopes must not be nested: the
  // end of the inner one would leave the outer without its settings.
  ~SettingsScope() { SetGetSettingFunc(nullptr); }
};

// Order matters here. The list is compared by index with the registry rows and as a whole with the
// platforms of a default configuration.
const std::vector<std::string> kAllIDs = {"juejin",       "cnblogs", "csdn", "51cto",
                                          "segmentfault", "oschina"};

TEST(DistRegistry, SixRowsInOrderNormalised) {
  const std::vector<Platform>& rows = Registry();
  // Fatal on purpose: the loop indexes kAllIDs by row and the last check reads rows[2], so a wrong
  // count must end the test first.
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Platform& p = rows[i];
    EXPECT_EQ(p.ID, kAllIDs[i]);
    EXPECT_EQ(p.Icon, "/static/dist/" + p.ID + ".svg");
    EXPECT_EQ(p.Market, "cn");
    EXPECT_EQ(p.Channel, "dom");
    EXPECT_TRUE(p.DefaultOn);
    EXPECT_EQ(p.MinIntervalSec, 30);
    EXPECT_TRUE(p.EditorURL.starts_with("https://")) << p.ID;
    EXPECT_TRUE(p.LoginURL.starts_with("https://")) << p.ID;
    ASSERT_FALSE(p.HostPatterns.empty());
    for (const std::string& pattern : p.HostPatterns) {
      EXPECT_TRUE(pattern.starts_with("https://") && pattern.ends_with("/*")) << pattern;
    }
  }
  EXPECT_EQ(rows[2].HostPatterns.size(), 2u);  // csdn has two editor hosts
}

// An empty market becomes "cn", and an empty channel takes the value of Kind. The two are filled
// independently: {"intl", "", "api"} keeps "intl" and gains channel "api", while {"", "rss",
// "dom"} gains "cn" and keeps "rss".
TEST(DistRegistry, NormalisationFillsOnlyEmptyMarketAndChannel) {
  const struct {
    std::string market, channel, kind;
    std::string want_market, want_channel;
  } cases[] = {
      {"", "", "dom", "cn", "dom"},
      {"", "", "api", "cn", "api"},
      {"intl", "", "api", "intl", "api"},
      {"", "rss", "dom", "cn", "rss"},
      {"jp", "mail", "dom", "jp", "mail"},
  };
  for (const auto& c : cases) {
    Platform p;
    p.Market = c.market;
    p.Channel = c.channel;
    p.Kind = c.kind;
    normalizePlatform(p);
    EXPECT_EQ(p.Market, c.want_market);
    EXPECT_EQ(p.Channel, c.want_channel);
  }
}

TEST(DistRegistry, PublicMetaHasExactlyTwentyKeys) {
  // The comparison below is by position, so these names must stay in the alphabetical order in
  // which the description yields them. A missing, extra or renamed key fails for both values of
  // enabled.
  const std::vector<std::string> keys = {
      "canonical",   "channel",    "daily_max",        "default_on", "editor_url",
      "enabled",     "icon",       "id",               "image_mode", "login_url",
      "market",      "min_interval_sec", "name",       "name_en",    "risk_level",
      "site_host",   "stability",  "supports_draft",   "supports_publish", "tier"};
  for (const Platform& p : Registry()) {
    for (bool enabled : {true, false}) {
      Value meta = PublicMeta(enabled, p);
      std::vector<std::string> got;
      for (const auto& [key, value] : meta.items()) got.push_back(key);
      EXPECT_EQ(got, keys) << p.ID;
      EXPECT_EQ(meta["enabled"], enabled);
      EXPECT_EQ(meta["id"], p.ID);
      EXPECT_TRUE(meta["min_interval_sec"].is_number_integer());
      EXPECT_TRUE(meta["canonical"].is_boolean());
    }
  }
}

TEST(DistRegistry, SiteHostLabels) {
  std::vector<std::string> labels;
  for (const Platform& p : Registry()) labels.push_back(siteHostLabel(p));
  EXPECT_EQ(labels, (std::vector<std::string>{"juejin.cn", "cnblogs.com", "csdn.net", "51cto.com",
                                              "segmentfault.com", "oschina.net"}));

  const struct {
    std::string editor, login, want;
  } cases[] = {
      {"https://www.Write.Example.COM:8443/new", "", "example.com"},
      {" https://www.blog.example.org/write ", "", "example.org"},
      {"not a url", "https://passport.example.net/login", "example.net"},
      {"", "https://localhost:9000/login", "localhost"},
      {"https://www.x/", "", "x"},
      {"::::", "/relative/only", "fallback"},
      {"", "", "fallback"},
  };
  for (const auto& c : cases) {
    Platform p;
    p.ID = "fallback";
    p.EditorURL = c.editor;
    p.LoginURL = c.login;
    EXPECT_EQ(siteHostLabel(p), c.want) << c.editor << " | " << c.login;
  }
}

// Each piece is trimmed before the empty and repeat checks, and the first occurrence sets the
// position: " csdn, ,juejin,,csdn " gives csdn, juejin. Repeats are compared with case, so "a" and
// "A" both stay.
TEST(DistRegistry, SplitCSVTrimsDropsEmptiesAndRepeats) {
  const struct {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {" csdn, ,juejin,,csdn ", {"csdn", "juejin"}},
      {",", {}},
      {"", {}},
      {"a,A,a", {"a", "A"}},
      {"\tx\t,y", {"x", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCSV(c.text), c.want) << c.text;
}

TEST(DistRegistry, LoadConfigWithoutAReaderTakesDefaults) {
  SetGetSettingFunc(nullptr);
  DistConfig cfg = LoadConfig();
  EXPECT_EQ(cfg.Platforms, kAllIDs);
  EXPECT_FALSE(cfg.HighRiskAck);
  EXPECT_EQ(cfg.DefaultMode, "draft");
  EXPECT_EQ(cfg.MinIntervalSec, 30);
  EXPECT_TRUE(cfg.AllowPublish);
}

TEST(DistRegistry, LoadConfigRules) {
  {
    SettingsScope scope(Settings{{"dist_platforms_on", " csdn, ,juejin,,csdn "}});
    // The configured order is kept, with csdn ahead of juejin although the registry lists them the
    // other way round.
    EXPECT_EQ(LoadConfig().Platforms, (std::vector<std::string>{"csdn", "juejin"}));
  }
  // A list that names no platform means all of them. The empty text is already replaced by the
  // reader's default, while "," and " , " reach the splitter and come out empty.
  for (const char* all : {",", "", " , "}) {
    SettingsScope scope(Settings{{"dist_platforms_on", all}});
    EXPECT_EQ(LoadConfig().Platforms, kAllIDs) << "[" << all << "]";
  }

  // Only a clean positive whole number counts, and it is raised to at least 10: "5" gives 10 and
  // "10" stays. Text, a sign, a leading space, a fraction or a number too large for 64 bits gives
  // the default 30, so "-20" is not raised to 10.
  const struct {
    std::string value;
    int64_t want;
  } intervals[] = {{"5", 10},    {"45", 45},  {"abc", 30}, {"-20", 30},
                   {" 45", 30},  {"4.5", 30}, {"10", 10},  {"99999999999999999999999", 30}};
  for (const auto& c : intervals) {
    SettingsScope scope(Settings{{"dist_min_interval_sec", c.value}});
    EXPECT_EQ(LoadConfig().MinIntervalSec, c.want) << c.value;
  }

  // The switches compare exact texts. Only "publish" in lower case changes the mode, "1" and not
  // "true" acknowledges high risk, and "0" turns publishing off while "false" leaves it on.
  const struct {
    Settings settings;
    std::string mode;
    bool high_risk, allow_publish;
  } switches[] = {
      {{{"dist_default_mode", "Publish"}}, "draft", false, true},
      {{{"dist_default_mode", "publish"}}, "publish", false, true},
      {{{"dist_high_risk_ack", "true"}}, "draft", false, true},
      {{{"dist_high_risk_ack", "1"}}, "draft", true, true},
      {{{"dist_allow_publish", "false"}}, "draft", false, true},
      {{{"dist_allow_publish", "0"}}, "draft", false, false},
  };
  for (const auto& c : switches) {
    SettingsScope scope(c.settings);
    DistConfig cfg = LoadConfig();
    // Each case holds exactly one setting, so begin() is valid and its value names the failing
    // case.
    EXPECT_EQ(cfg.DefaultMode, c.mode) << c.settings.begin()->second;
    EXPECT_EQ(cfg.HighRiskAck, c.high_risk) << c.settings.begin()->second;
    EXPECT_EQ(cfg.AllowPublish, c.allow_publish) << c.settings.begin()->second;
  }
}

}  // namespace
}  // namespace nb::dist
