/*
 * Tests how the product and brand texts are derived from a build's identity, for the two products
 * Nimbora and Vardle. A test installs an identity through the fixture, which passes it on with a
 * fixed pair of built-in sites, and then reads it back through the getters. The identity is shared
 * by the whole process, so the fixture puts the earlier one back after each test. The remaining
 * tests cover link tagging and the choice of logo text.
 */
#include "core/web/product.h"

#include <gtest/gtest.h>

namespace nb {
namespace {

// Neither host is a real one, so the expected strings below do not depend on the sites built into
// the program.
const BuiltinSites kSites{"https://maker.example", "maker.example", "https://hub.example",
                          "hub.example"};

BrandIdentity nimboraBuild() {
  return {"nimbora",       "Nimbora", "Brennwick", "Brennwick", "https://maker.example",
          "maker.example", "en"};
}

// Only the code differs from the Nimbora build; the names, URL, host and locale stay the maker's,
// which is what the normalising test needs. The spaces and capitals in the code must not stop it
// from being recognised.
BrandIdentity vardleBuild() {
  BrandIdentity v = nimboraBuild();
  v.product_code = " VARDLE ";
  return v;
}

// The saved members are initialised when the fixture is constructed, before a test body can call
// use(), so they hold the state to restore.
class ProductTest : public ::testing::Test {
 protected:
  void TearDown() override { setBrandIdentityForTesting(saved_, saved_sites_); }
  void use(const BrandIdentity& identity) { setBrandIdentityForTesting(identity, kSites); }

  BrandIdentity saved_ = brandIdentity();
  BuiltinSites saved_sites_ = builtinSites();
};

// Does not call use(), so it reads the identity compiled into the program, and takes the expected
// URLs from builtinSites() rather than kSites.
TEST_F(ProductTest, ThisBuildIsNimbora) {
  EXPECT_FALSE(IsVardle());
  EXPECT_EQ(GetProductCode(), "nimbora");
  EXPECT_EQ(GetProductName(), "Nimbora");
  EXPECT_EQ(GetProductDisplayName(), "Nimbora");
  EXPECT_EQ(GetBrandName(), "Brennwick");
  EXPECT_EQ(GetBrandTeam(), "Brennwick Team");
  EXPECT_EQ(GetDefaultLocale(), "en");
  EXPECT_EQ(GetBrandURL(), builtinSites().maker_url);
  EXPECT_EQ(GetOfficialLinkURL(), builtinSites().maker_url + "/?utm_source=nimbora");
  EXPECT_EQ(GetProductDetailURL(),
            builtinSites().maker_url + "/product-detail?id=nimbora&utm_source=nimbora");
  EXPECT_EQ(GetGeneratorMeta(), "Nimbora (" + builtinSites().maker_host + ")");
  EXPECT_NE(GetCopyrightMeta().find("2.186.2"), std::string::npos);
  EXPECT_NE(GetCopyrightMeta().find("20261203"), std::string::npos);
}

TEST_F(ProductTest, ProductCodeRecognition) {
  use(vardleBuild());
  EXPECT_TRUE(IsVardle());
  EXPECT_EQ(GetProductCode(), "vardle");
  // Any code other than Vardle's, including an empty one, reads as "nimbora".
  for (const char* code : {"NIMBORA", "other", ""}) {
    BrandIdentity v = nimboraBuild();
    v.product_code = code;
    use(v);
    EXPECT_FALSE(IsVardle()) << code;
    EXPECT_EQ(GetProductCode(), "nimbora") << code;
  }
}

TEST_F(ProductTest, NimboraProductNames) {
  struct Case {
    const char* stored;
    const char* want;
  };
  // A stored name is trimmed but keeps its case, so "NIMBORA" is not rewritten to the default.
  // Only an empty one gets "Nimbora".
  for (const Case& c : {Case{"nimbora", "Nimbora"}, Case{"NIMBORA", "NIMBORA"}, Case{"", "Nimbora"},
                        Case{" My Forum ", "My Forum"}}) {
    BrandIdentity v = nimboraBuild();
    v.product_name = c.stored;
    use(v);
    EXPECT_EQ(GetProductName(), c.want) << c.stored;
  }
}

TEST_F(ProductTest, VardleNormalisesInheritedDefaults) {
  use(vardleBuild());
  // Reads the stored identity and not the getters, which shows that the replacement happens when
  // the identity is set.
  const BrandIdentity& v = brandIdentity();
  EXPECT_EQ(v.product_name, "岚栖书简");
  EXPECT_EQ(v.brand_name, "Quovel");
  EXPECT_EQ(v.brand_team, "Quovel");
  EXPECT_EQ(v.brand_url, "https://hub.example");
  EXPECT_EQ(v.brand_host, "hub.example");
  EXPECT_EQ(v.default_locale, "zh-cn");
  EXPECT_EQ(GetProductDisplayName(), "岚栖书简(vardle)");
  EXPECT_EQ(GetBrandTeam(), "Quovel");
  EXPECT_EQ(GetOfficialLinkURL(), "https://hub.example/?utm_source=vardle");
  EXPECT_EQ(GetGeneratorMeta(), "岚栖书简 (hub.example)");
}

TEST_F(ProductTest, VardleKeepsCustomValues) {
  BrandIdentity v = vardleBuild();
  v.product_name = "My Vardle";
  v.brand_name = "Acme";
  // The trailing slash is removed, so that paths can be appended without doubling it.
  v.brand_url = "https://acme.example/";
  v.brand_host = "";
  v.default_locale = "ZH-TW";
  use(v);
  EXPECT_EQ(GetProductName(), "My Vardle");
  EXPECT_EQ(GetBrandName(), "Acme");
  EXPECT_EQ(GetBrandURL(), "https://acme.example");
  EXPECT_EQ(GetBrandHost(), "hub.example");  // an empty host took the hub's at start
  EXPECT_EQ(GetDefaultLocale(), "zh-tw");
}

TEST_F(ProductTest, BrandHostFollowsBrandURLWhenUnset) {
  struct Case {
    const char* url;
    const char* want;
  };
  // The host is what remains without the scheme and the path. A port stays part of it, and a URL
  // without a scheme works too.
  for (const Case& c : {Case{"https://acme.example/x/y", "acme.example"},
                        Case{"http://acme.example:8080", "acme.example:8080"},
                        Case{"acme.example/path", "acme.example"}}) {
    BrandIdentity v = nimboraBuild();
    v.brand_url = c.url;
    // A host of only white space counts as unset.
    v.brand_host = " ";
    use(v);
    EXPECT_EQ(GetBrandHost(), c.want) << c.url;
  }
}

TEST_F(ProductTest, VardleBrandURLNamingTheMakerGivesTheHub) {
  BrandIdentity v = vardleBuild();
  v.brand_url = "https://www.maker.example/path";
  use(v);
  EXPECT_EQ(GetBrandURL(), "https://hub.example");
}

TEST_F(ProductTest, AppendUTMSource) {
  struct Case {
    const char* url;
    const char* source;
    const char* want;
  };
  // An existing utm_source is dropped and the new one goes last in the query, ahead of any
  // fragment, while the other parameters keep their order and duplicates. The source is
  // lower-cased and query-encoded. A blank source adds nothing, but trailing slashes are still
  // removed.
  const Case cases[] = {
      {"https://a.example/x?utm_source=old&b=2", "Nimbora",
       "https://a.example/x?b=2&utm_source=nimbora"},
      {"https://a.example", "nimbora", "https://a.example/?utm_source=nimbora"},
      {"https://a.example/p#frag", "nimbora", "https://a.example/p?utm_source=nimbora#frag"},
      {"https://a.example/?q=a+b&q=c", "x", "https://a.example/?q=a+b&q=c&utm_source=x"},
      {"a.example/a/", "nimbora", "a.example/a/?utm_source=nimbora"},
      {"a.example/a?x=1", "nimbora", "a.example/a?x=1&utm_source=nimbora"},
      {"a.example/a", "two words", "a.example/a/?utm_source=two+words"},
      {"https://a.example///", " ", "https://a.example"},
      {"", "nimbora", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AppendUTMSource(c.url, c.source), c.want) << c.url;
}

TEST_F(ProductTest, BrandInfoMapHasExactlyEightKeys) {
  use(nimboraBuild());
  const auto info = GetBrandInfoMap();
  EXPECT_EQ(info.size(), 8u);
  EXPECT_EQ(info.at("product_code"), "nimbora");
  EXPECT_EQ(info.at("product_name"), "Nimbora");
  EXPECT_EQ(info.at("brand_url"), "https://maker.example/?utm_source=nimbora");
  EXPECT_EQ(info.at("brand_host"), "maker.example");
  EXPECT_EQ(info.at("default_locale"), "en");
  EXPECT_EQ(info.at("generator"), "Nimbora (maker.example)");
}

TEST_F(ProductTest, SiteLogoTextsOnNimbora) {
  use(nimboraBuild());
  EXPECT_EQ(EffectiveSiteLogo("My Forum"), "My Forum");
  EXPECT_EQ(EffectiveSiteLogo(" My Forum "), "My Forum");
  // Stock names of either product give way to the running product's own logo, whatever their case.
  for (const char* stock : {"NIMBORA", "岚栖书简", "", "岚栖书简(Vardle)", "Vardle"}) {
    EXPECT_EQ(EffectiveSiteLogo(stock), "Nimbora") << stock;
  }
  EXPECT_TRUE(IsStockSiteLogo("  "));
  // An empty logo is a stock one, but it does not belong to the other product.
  EXPECT_FALSE(isOppositeBrandPackLogo(""));
  EXPECT_TRUE(isOppositeBrandPackLogo("VARDLE"));
  EXPECT_EQ(ResolveDisplayLogoText(""), "Nimbora");
  // Unlike EffectiveSiteLogo, this one trims a stock text but does not replace it.
  EXPECT_EQ(ResolveDisplayLogoText(" NIMBORA "), "NIMBORA");
}

TEST_F(ProductTest, SiteLogoTextsOnVardle) {
  use(vardleBuild());
  EXPECT_EQ(EffectiveSiteLogo("Nimbora"), "岚栖书简(Vardle)");
  EXPECT_EQ(EffectiveSiteLogo("岚栖书简"), "岚栖书简(Vardle)");
  EXPECT_EQ(EffectiveSiteLogo("我的论坛"), "我的论坛");
  EXPECT_TRUE(IsStockSiteLogo("岚栖书简(VARDLE)"));
  // "Nimbora" is not stock on a Vardle build, yet it was replaced above because it counts as the
  // other product's logo.
  EXPECT_FALSE(IsStockSiteLogo("nimbora"));
  EXPECT_TRUE(isOppositeBrandPackLogo("NIMBORA"));
}

}  // namespace
}  // namespace nb
