/*
 * Checks how the configuration is read, completed with defaults, written back and queried. The
 * ConfigFileTest cases load a real file from a directory of their own, while the ConfigParse cases
 * hand JSON text straight to ParseText. The remaining tests cover the OAuth2 helpers on a Config
 * built by hand, the product code and the debug switch. Load, Set and SetOfficialBrand change
 * state shared by the whole process, and nothing here resets it between tests, so a test that
 * depends on that state has to set it first.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/json.h"

namespace fs = std::filesystem;
using namespace nb;

namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name in the path keep tests that run at the same time out of
    // each other's files. Only the directory is created; config.json does not exist until a test
    // calls write.
    dir_ = fs::temp_directory_path() / ("nb-config-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "config.json").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next call reads it. Any earlier content is replaced.
  void write(const std::string& text) { std::ofstream(path_) << text; }
  std::string read() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(ConfigFileTest, PortOnlyFileLoadsDefaultsAndIsRewrittenCanonically) {
  write(R"({"server":{"port":9000}})");
  auto cfg = config::Load(path_);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ((*cfg)->Server.Port, 9000);
  EXPECT_EQ((*cfg)->Server.Host, "0.0.0.0");
  EXPECT_EQ((*cfg)->Database.Prefix, "nb_");
  // Load does more than return the configuration: it also makes it the current one that Get hands
  // out.
  EXPECT_EQ(config::Get(), *cfg);

  // Reads the file again after Load, which has written the completed configuration back over the
  // short text from above.
  Value written = Value::parse(read());
  EXPECT_EQ(written["ipgeo"]["v4_xdb_path"], "data/ip2region/ip2region_v4.xdb");
  EXPECT_EQ(written["ipgeo"]["v6_xdb_path"], "data/ip2region/ip2region_v6.xdb");
  // Optional parts that were not set are left out of the file, not written as null or empty.
  EXPECT_FALSE(written.contains("oauth2"));
  EXPECT_FALSE(written["admin"].contains("site_url"));
  // Canonical key order: blocks and fields as the file format lists them.
  std::string text = read();
  EXPECT_LT(text.find("\"server\""), text.find("\"database\""));
  EXPECT_LT(text.find("\"upload\""), text.find("\"ipgeo\""));
  EXPECT_LT(text.find("\"max_open_conns\""), text.find("\"max_idle_conns\""));
  // The 14 characters are the brace, the line break, two spaces of indent, the quoted key of eight
  // characters, the colon and a space.
  EXPECT_EQ(text.substr(0, 14), "{\n  \"server\": ");
  EXPECT_NE(text.back(), '\n');

  // The file holds secrets: owner-only.
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A leftover temporary file would be a second copy of the secrets beside the real one.
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

TEST_F(ConfigFileTest, MissingOrMalformedFilesFail) {
  // Nothing has been written yet, so this is the case of the missing file.
  EXPECT_FALSE(config::Load(path_).ok());
  write("{not json");
  EXPECT_FALSE(config::Load(path_).ok());
}

TEST(ConfigParse, LoadRules) {
  struct Case {
    const char* json;
    std::function<void(const Config&)> check;
  };
  // Zero and blank text count as not set and take the default, but a negative port or connection
  // limit is kept as it is. The gid differs: both 0 and -5 become 1. Unknown blocks are ignored.
  std::vector<Case> cases = {
      {R"({"server":{"port":0}})", [](const Config& c) { EXPECT_EQ(c.Server.Port, 8383); }},
      {R"({"server":{"port":-1}})", [](const Config& c) { EXPECT_EQ(c.Server.Port, -1); }},
      {R"({"server":{"host":"   "}})", [](const Config& c) { EXPECT_EQ(c.Server.Host, "0.0.0.0"); }},
      {R"({"database":{"prefix":""}})", [](const Config& c) { EXPECT_EQ(c.Database.Prefix, "nb_"); }},
      {R"({"database":{"prefix":"site_"}})",
       [](const Config& c) { EXPECT_EQ(c.Database.Prefix, "site_"); }},
      {R"({"database":{"max_open_conns":0,"max_idle_conns":0}})",
       [](const Config& c) {
         EXPECT_EQ(c.Database.MaxOpenConns, 20);
         EXPECT_EQ(c.Database.MaxIdleConns, 5);
       }},
      {R"({"database":{"max_open_conns":-3}})",
       [](const Config& c) { EXPECT_EQ(c.Database.MaxOpenConns, -3); }},
      {R"({"database":{"io_timeout_sec":3}})",
       [](const Config& c) {
         EXPECT_EQ(c.Database.IOTimeoutSec, 3);
         EXPECT_NE(config::ToJSONText(c).find("\"io_timeout_sec\": 3"), std::string::npos);
       }},
      {R"({"database":{}})",
       [](const Config& c) {
         // Zero stays zero in the parsed value and is left out when written, so the file never
         // shows a timeout that nobody chose.
         EXPECT_EQ(c.Database.IOTimeoutSec, 0);  // the default applies when the pool opens
         EXPECT_EQ(config::ToJSONText(c).find("io_timeout_sec"), std::string::npos);
       }},
      {R"({"admin":{"gid":0,"username":"  "}})",
       [](const Config& c) {
         EXPECT_EQ(c.Admin.GID, 1);
         EXPECT_EQ(c.Admin.Username, "admin");
       }},
      {R"({"admin":{"gid":-5}})", [](const Config& c) { EXPECT_EQ(c.Admin.GID, 1); }},
      {R"({"app":{"debug":true},"unknown":{"x":1}})",
       [](const Config& c) { EXPECT_TRUE(c.App.Debug()); }},
      {R"({"upload":{"save_path":" "}})",
       [](const Config& c) { EXPECT_EQ(c.Upload.SavePath, "./filestore"); }},
  };
  for (const auto& tc : cases) {
    // Adds the JSON text to each failure message, because the checks sit in lambdas and the line
    // alone does not name the case.
    SCOPED_TRACE(tc.json);
    auto cfg = config::ParseText(tc.json);
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    tc.check(*cfg);
  }
}

TEST(ConfigParse, RefusesWrongKindsAndUnsafePrefixes) {
  // Values are not converted between kinds: server.port must be a number, while database.port must
  // be text, so 3306 without quotes is refused. An empty prefix takes the default, but a single
  // space is an error, as are a backquote and a hyphen.
  for (const char* bad : {R"({"server":{"port":"9000"}})", R"({"database":{"port":3306}})",
                          R"({"app":{"debug":"yes"}})", R"({"server":[]})", R"([1,2])",
                          R"({"database":{"prefix":" "}})", R"({"database":{"prefix":"x`; DROP"}})",
                          R"({"database":{"prefix":"a-b"}})"}) {
    EXPECT_FALSE(config::ParseText(bad).ok()) << bad;
  }
}

TEST(ConfigParse, OAuth2BlockRoundTrip) {
  auto cfg = config::ParseText(R"({"oauth2":{"enabled":true,"disable_local_login":false}})");
  ASSERT_TRUE(cfg.ok());
  Value out = Value::parse(config::ToJSONText(*cfg));
  // An explicit false must survive the rewrite. Leaving it out would change its meaning, since an
  // unset switch disables local login once OAuth2 is enabled.
  EXPECT_EQ(out["oauth2"]["disable_local_login"], false);
  EXPECT_FALSE(out["oauth2"].contains("enable_local_login"));
  EXPECT_FALSE(out["oauth2"].contains("provider"));
  EXPECT_FALSE(out["oauth2"].contains("cookie_secure"));
}

TEST(ConfigOAuth2, ReadinessAndLocalSwitches) {
  OAuth2Config o;
  o.Enabled = true;
  o.ClientID = "id";
  o.ClientSecret = "s";
  o.AuthorizeURL = "https://idp.example/authorize?x=1";
  o.TokenURL = "https://idp.example/token";
  o.RedirectURI = "https://site/cb";
  Config cfg;
  cfg.OAuth2 = o;
  EXPECT_FALSE(config::OAuth2Ready(cfg).has_value());  // userinfo_url blank
  cfg.OAuth2->UserinfoURL = "https://idp.example/userinfo";
  EXPECT_TRUE(config::OAuth2Ready(cfg).has_value());

  // The switch is still unset here, and with OAuth2 enabled that counts as disabled. An explicit
  // false keeps local login open, and EnableLocalLogin set to true wins over DisableLocalLogin set
  // to true.
  EXPECT_TRUE(config::DisableLocalLoginEffective(cfg.OAuth2));
  cfg.OAuth2->DisableLocalLogin = false;
  EXPECT_FALSE(config::DisableLocalLoginEffective(cfg.OAuth2));
  cfg.OAuth2->DisableLocalLogin = true;
  cfg.OAuth2->EnableLocalLogin = true;
  EXPECT_FALSE(config::DisableLocalLoginEffective(cfg.OAuth2));
  // Without an OAuth2 block, or with one that is not enabled, local registration stays open.
  EXPECT_FALSE(config::DisableLocalRegisterEffective(std::nullopt));
  cfg.OAuth2->Enabled = false;
  EXPECT_FALSE(config::DisableLocalRegisterEffective(cfg.OAuth2));

  // The address is built from the scheme and host of AuthorizeURL, without its path and query. It
  // is derived even though Enabled is false by now, and text that is not a URL gives an empty
  // string.
  EXPECT_EQ(config::SessionEmbedURLOrDerived(cfg.OAuth2), "https://idp.example/oauth/embed/session");
  cfg.OAuth2->AuthorizeURL = "not a url";
  EXPECT_EQ(config::SessionEmbedURLOrDerived(cfg.OAuth2), "");
  EXPECT_EQ(config::ProviderOrDefault(*cfg.OAuth2), "quovel");
  EXPECT_EQ(config::ScopesOrDefault(*cfg.OAuth2), "openid profile email");
}

TEST(ConfigBrand, ProductCodeSelectsHub) {
  // The code is trimmed and put in lower case before it is stored.
  config::SetOfficialBrand("  VARDLE ", "");
  EXPECT_EQ(config::OfficialProductCode(), "vardle");
  std::string hub = config::OfficialHubURL();
  config::SetOfficialBrand("", "");
  EXPECT_EQ(config::OfficialProductCode(), "vardle");  // empty code keeps the previous one
  config::SetOfficialBrand("nimbora", "https://example.org/");
  EXPECT_EQ(config::OfficialProductCode(), "nimbora");
  EXPECT_NE(config::OfficialHubURL(), hub);
}

TEST(ConfigDebug, SetAppDebugWithoutConfigFails) {
  // Clears the configuration that an earlier Load in the same process may have left. A true result
  // from SetAppDebug means an error.
  config::Set(nullptr);
  EXPECT_TRUE(config::SetAppDebug(true));
}

}  // namespace

namespace {
TEST(ConfigParse, TrustedProxiesDefaultToLoopbackAndMayBeEmptied) {
  // A missing list and an empty one are different: the first takes the loopback defaults, the
  // second trusts no proxy.
  auto none = config::ParseText("{}");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Server.TrustedProxies, (std::vector<std::string>{"127.0.0.0/8", "::1"}));
  auto emptied = config::ParseText(R"({"server":{"trusted_proxies":[]}})");
  ASSERT_TRUE(emptied.ok());
  EXPECT_TRUE(emptied->Server.TrustedProxies.empty());
  // The empty list has to be written out as such, because a file without the key would bring the
  // loopback defaults back at the next load.
  auto rewritten = config::ParseText(config::ToJSONText(*emptied));
  ASSERT_TRUE(rewritten.ok());
  EXPECT_TRUE(rewritten->Server.TrustedProxies.empty()) << "an emptied list stays empty";
  auto some = config::ParseText(R"({"server":{"trusted_proxies":["10.0.0.1","192.168.0.0/16"]}})");
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->Server.TrustedProxies.size(), 2u);
  // A single address as plain text is refused and not taken as a list of one.
  EXPECT_FALSE(config::ParseText(R"({"server":{"trusted_proxies":"10.0.0.1"}})").ok());
}
}  // namespace
