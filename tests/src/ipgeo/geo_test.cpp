// Place records and labels: special addresses, region parsing, Chinese and English labels.
#include <gtest/gtest.h>

#include "ipgeo/geo.h"
#include "tests/src/ipgeo/fixtures.h"

namespace nb {
namespace {

TEST(IPGeoLabels, SpecialAddresses) {
  CloseIPGeo();
  const std::pair<const char*, const char*> cases[] = {
      {"[::1]:8080", "LOCAL"},     {"  127.0.0.1 ", "LOCAL"},  {"127.200.0.9", "LOCAL"},
      {"::ffff:127.0.0.1", "LOCAL"}, {"192.168.1.20", "PRIVATE"}, {"172.31.0.1", "PRIVATE"},
      {"10.9.8.7", "PRIVATE"},     {"169.254.3.4", "PRIVATE"}, {"224.0.0.251", "PRIVATE"},
      {"fd00::1", "PRIVATE"},      {"fe80::1", "PRIVATE"},     {"ff02::1", "PRIVATE"},
      {"172.32.0.1", ""},          {"0.0.0.0", ""},            {"::", ""},
      {"224.0.1.1", ""},           {"8.8.8.8:53", ""},         {"junk", ""},
      {"", ""},
  };
  for (auto [text, code] : cases) {
    const IPGeo geo = LookupIPGeo(text);
    EXPECT_EQ(geo.Code, code) << text;
    const std::string want_country = std::string(code) == "LOCAL"     ? "本地"
                                     : std::string(code) == "PRIVATE" ? "内网"
                                                                      : "";
    EXPECT_EQ(geo.Country, want_country) << text;
    EXPECT_TRUE(geo.Province.empty() && geo.City.empty() && geo.ISP.empty()) << text;
  }
  EXPECT_EQ(normalizeLookupIP(" [2001:db8::1]:443 "), "2001:db8::1");
  // A bracket without its partner is returned unchanged, and so is an IPv4 address with a port;
  // only the bracketed form loses its port.
  EXPECT_EQ(normalizeLookupIP("["), "[");
  EXPECT_EQ(normalizeLookupIP("8.8.8.8:53"), "8.8.8.8:53");
}

TEST(IPGeoLabels, RegionTextsAndLabels) {
  struct Case {
    const char* region;
    const char* zh;
    const char* en;
  };
  // Fields run country, province, city, ISP, code, and "0" counts as empty. A city equal to its
  // province is shown once. The Greek row shows that the English label ignores case in this
  // comparison while the Chinese one does not, and the German row that "ß" is not expanded to
  // "ss".
  const Case cases[] = {
      {"中国|0|0|0|CN", "中国", "China"},
      {"中国|广东省|深圳市|电信|CN", "中国 · 广东省 · 深圳市", "China · Guangdong · Shenzhen"},
      {"中国|香港|香港|0|HK", "中国 · 香港", "Hong Kong"},
      {"中国|广西自治区|0|0|0", "中国 · 广西自治区", "China · Guangxi"},
      {"中国|广东省|未知市|0|CN", "中国 · 广东省 · 未知市", "China · Guangdong · 未知市"},
      {"美国|美国|0|0|US", "美国", "United States · 美国"},  // no English entry for 美国
      {"x|0|0|0|lOcAl ", "本地", "Local"},
      {"x|0|0|0| private", "内网", "Private network"},
      {"0|0|0|组播|0", "", ""},
      {"中国|", "中国", "China"},
      {"", "", ""},
      {"Ελλάδα|ΑΘΉΝΑ|αθήνα|0|0", "Ελλάδα · ΑΘΉΝΑ · αθήνα", "Ελλάδα · ΑΘΉΝΑ"},
      {"Deutschland|Straße|STRASSE|0|0", "Deutschland · Straße · STRASSE",
       "Deutschland · Straße · STRASSE"},
  };
  for (const Case& c : cases) {
    const IPGeo geo = ParseIPRegion(c.region);
    EXPECT_EQ(formatGeoLabelZH(geo), c.zh) << c.region;
    EXPECT_EQ(formatGeoLabelEN(geo), c.en) << c.region;
  }
  EXPECT_EQ(ParseIPRegion("a|b"), (IPGeo{"a", "b", "", "", ""}));
  // Fields are trimmed before the test for "0", and those after the fifth are dropped.
  EXPECT_EQ(ParseIPRegion(" a | 0 |c|d|e|f|g"), (IPGeo{"a", "", "c", "d", "e"}));
  EXPECT_EQ(englishPlaceName("广西自治区"), "Guangxi");
  EXPECT_EQ(englishPlaceName("新疆维吾尔自治区"), "Xinjiang");
  EXPECT_EQ(englishPlaceName("某某市"), "某某市");
  EXPECT_EQ(englishPlaceName(" 0 "), "");
  EXPECT_EQ(englishCountryName(IPGeo{"", "", "", "", "yt"}), "Mayotte");
}

TEST(IPGeoLabels, LanguageChoosesTheLabel) {
  for (const char* lang : {"en", "EN", "en_US", "en-GB", " en "}) {
    EXPECT_TRUE(preferEnglishGeo(lang)) << lang;
  }
  // "english" and "ens" begin with "en" but fail, because the prefix must end the text or be
  // followed by "-" or "_".
  for (const char* lang : {"zh-CN", "english", "", "ens"}) EXPECT_FALSE(preferEnglishGeo(lang));
  const IPGeo geo = ParseIPRegion("中国|广东省|深圳市|电信|CN");
  EXPECT_EQ(FormatGeoLabelLang("en-US", geo), "China · Guangdong · Shenzhen");
  EXPECT_EQ(FormatGeoLabelLang("zh-cn", geo), "中国 · 广东省 · 深圳市");
}

TEST(IPGeoLabels, LookupsOverTheFixtures) {
  NB_REQUIRE_IPGEO_FIXTURES(dir);
  ASSERT_FALSE(InitIPGeo(dir, "ip2region_v4_struct3.xdb", "ip2region_v6.xdb"));
  EXPECT_EQ(LookupIPGeo("::ffff:808:808").ISP, "Google Public DNS");
  EXPECT_EQ(FormatGeoLabelLang("en", LookupIPGeo("8.8.8.8")), "United States");
  EXPECT_EQ(LookupIPGeo("[2001:4860:4860::8888]:443").Code, "US");
  EXPECT_EQ(LookupIPGeo("2001:db8::1").Country, "文档地址");
  EXPECT_EQ(LookupIPGeo("1::"), IPGeo());  // a gap of the IPv6 file
  EXPECT_EQ(LookupIPGeo("fe80::1%eth0").Code, "PRIVATE");
  CloseIPGeo();
  EXPECT_EQ(LookupIPGeo("8.8.8.8"), IPGeo());
}

TEST(IPGeoLabels, ResolvesDatabasePaths) {
  // A blank configured path falls back to the default, which is joined to the base folder. An
  // absolute path ignores the base, and the result is normalised in either case.
  EXPECT_EQ(resolveIPGeoXdbPath("/srv/app", " ", "data/x.xdb"), "/srv/app/data/x.xdb");
  EXPECT_EQ(resolveIPGeoXdbPath("/srv/app", "/abs//y/../z.xdb", "d"), "/abs/z.xdb");
  EXPECT_EQ(resolveIPGeoXdbPath("", "./a/./b.xdb", "d"), "a/b.xdb");
  EXPECT_EQ(resolveIPGeoXdbPath("/srv", "", ""), "");
}

}  // namespace
}  // namespace nb
