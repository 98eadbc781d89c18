// The installer's language bundles: folder names, the language of a request, the cache.
#include "install/bundles.h"

#include "core/web/product.h"
#include "install_fixture.h"

namespace nb::testing {
namespace {

// Gives each test an empty language folder and keeps the brand identity and sites, which are
// process-wide, so that changes to the default locale end with the test.
class InstallBundlesTest : public InstallFolderTest {
 protected:
  void SetUp() override {
    InstallFolderTest::SetUp();
    // Runs after the base SetUp, which prepares dir_. Without the removal, packs already in the
    // folder would appear in the language lists.
    fs::remove_all(dir_ / "language");
    saved_identity_ = brandIdentity();
    saved_sites_ = builtinSites();
  }
  void TearDown() override {
    setBrandIdentityForTesting(saved_identity_, saved_sites_);
    InstallFolderTest::TearDown();
  }
  void pack(const std::string& folder, const std::string& json) {
    write("language/" + folder + "/install.json", json);
  }
  void setDefaultLocale(const std::string& locale) {
    // Starts from the saved identity and not the current one, so repeated calls change nothing but
    // the locale.
    BrandIdentity identity = saved_identity_;
    identity.default_locale = locale;
    setBrandIdentityForTesting(identity, saved_sites_);
  }
  BrandIdentity saved_identity_;
  BuiltinSites saved_sites_;
};

// Blanks and case are dropped before the aliases apply. Unknown names pass through in lower case,
// and the separator can matter: "EN-GB" becomes "en", but "en_gb" stays as it is.
TEST(InstallLangFolder, MapsAliases) {
  std::pair<const char*, const char*> cases[] = {
      {" ZH_CN ", "zh-cn"}, {"zh", "zh-cn"}, {"zh-Hans", "zh-cn"}, {"en_US", "en"},
      {"EN-GB", "en"},      {"en-us", "en"}, {"cn", "cn"},         {"zh-tw", "zh-tw"},
      {"en_gb", "en_gb"},   {"", ""},        {"  ", ""},
  };
  for (auto [input, folder] : cases) EXPECT_EQ(InstallLangFolder(input), folder) << input;
}

// The query comes first, then the cookie, then the default locale, and a language without an
// install.json is skipped at each step. So "lang=fr" gives way to the cookie, although a folder
// named fr exists.
TEST_F(InstallBundlesTest, RequestLanguageOrder) {
  pack("en", R"({"lang.label":"English"})");
  pack("zh-cn", R"({"lang.label":"简体中文"})");
  write("language/fr/common.json", "{}");  // a site pack without installer texts
  setDefaultLocale("en");
  EXPECT_EQ(ListInstallLanguages(), (std::vector<std::string>{"en", "zh-cn"}));

  auto resolve = [](const std::string& query, const std::string& cookie) {
    Headers headers;
    if (!cookie.empty()) headers.emplace_back("Cookie", "nb_install_lang=" + cookie);
    http::Request req = request("GET", "/install", query, headers);
    return ResolveInstallLang(&req);
  };
  EXPECT_EQ(resolve("", ""), "en");
  EXPECT_EQ(resolve("lang=zh", ""), "zh-cn");
  EXPECT_EQ(resolve("lang=fr", "zh-cn"), "zh-cn");
  EXPECT_EQ(resolve("lang=fr", "ZH_CN"), "zh-cn");
  EXPECT_EQ(resolve("lang=../en", ""), "en");  // not a folder name: the default locale
  EXPECT_EQ(ResolveInstallLang(nullptr), "en");
}

// The default locale has no pack here, so both the request language and the loading of "zh-cn" end
// at "en", the first one listed. A text of blanks counts as missing and yields the caller's
// fallback.
TEST_F(InstallBundlesTest, MissingLanguagesFallBackToTheFirstPack) {
  pack("en", R"({"greeting":"Hello","blank":"   "})");
  setDefaultLocale("zh-cn");
  EXPECT_EQ(ResolveInstallLang(nullptr), "en");
  auto bundle = LoadInstallBundle("zh-cn");
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  EXPECT_EQ(bundle->at("greeting"), "Hello");
  EXPECT_EQ(InstallTr("zh-cn", "greeting", "x"), "Hello");
  EXPECT_EQ(InstallTr("en", "blank", "fallback"), "fallback");
  EXPECT_EQ(InstallTr("en", "missing", "fallback"), "fallback");

  // A folder named "zh" counts only through "zh-cn".
  pack("zh", R"({"greeting":"你好"})");
  // The folder name "zh" is an alias of "zh-cn", and no folder of that name exists, so the pack
  // stays out of the list.
  EXPECT_EQ(ListInstallLanguages(), (std::vector<std::string>{"en"}));
}

TEST_F(InstallBundlesTest, NoLanguagesAtAll) {
  EXPECT_TRUE(ListInstallLanguages().empty());
  EXPECT_EQ(ResolveInstallLang(nullptr), "zh-cn");
  auto bundle = LoadInstallBundle("en");
  ASSERT_FALSE(bundle.ok());
  EXPECT_EQ(bundle.error().message(), "file does not exist");
  // A bundle that cannot be loaded does not surface as an error here; the caller's text is
  // returned.
  EXPECT_EQ(InstallTr("en", "k", "fallback"), "fallback");
}

// The order of steps is the point: failed loads leave nothing behind, so a repaired file is read
// on the next call, but after the first success the file is not consulted again. The broken packs
// must therefore come before the good one.
TEST_F(InstallBundlesTest, BundlesAreCachedOnlyOnceRead) {
  pack("en", "{not json");
  auto broken = LoadInstallBundle("en");
  ASSERT_FALSE(broken.ok());
  // Only the prefix is compared, because the parser's own message follows it.
  EXPECT_EQ(broken.error().message().rfind("i18n: json ./language/en/install.json: ", 0), 0u);
  pack("en", R"({"k":[1]})");
  EXPECT_FALSE(LoadInstallBundle("en").ok());  // values must be texts

  pack("en", R"({"k":"first"})");
  EXPECT_EQ(InstallTr("en", "k", ""), "first");
  pack("en", R"({"k":"second"})");
  EXPECT_EQ(InstallTr("en", "k", ""), "first");  // kept until the process restarts
}

TEST_F(InstallBundlesTest, CookieOnlyForExistingLanguages) {
  pack("zh-cn", "{}");
  http::Response none;
  SetInstallLangCookie(none, "fr");
  EXPECT_FALSE(none.headers.has("Set-Cookie"));

  http::Response set;
  // The cookie stores the folder name and not the text passed in, so "ZH" is written as "zh-cn".
  SetInstallLangCookie(set, "ZH");
  const std::string cookie = set.headers.get("Set-Cookie");
  EXPECT_EQ(cookie.rfind("nb_install_lang=zh-cn;", 0), 0u) << cookie;
  EXPECT_NE(cookie.find("Path=/"), std::string::npos);
  // One year in seconds: 365 * 24 * 3600 = 31536000.
  EXPECT_NE(cookie.find("Max-Age=31536000"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
  EXPECT_EQ(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);
}

}  // namespace
}  // namespace nb::testing
