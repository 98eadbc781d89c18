// The xdb reader: the reference answers of the shared fixtures in every cache mode, address
// parsing, verification messages, and damaged files refused at load or answering nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "ipgeo/pool.h"
#include "ipgeo/xdb.h"
#include "tests/src/ipgeo/fixtures.h"
#include "tests/src/ipgeo/xdb_builder.h"

namespace nb::ipgeo {
namespace {

using test::buildV4File;
using test::readFile;
using test::writeFile;

// One data line of expected.tsv. error decides how answer is read: false compares it with the
// region returned, true with the text of the error.
struct Expected {
  std::string address;
  bool error = false;
  std::string answer;  // region text or error message
};

// expected.tsv grouped by the files each section applies to.
std::map<std::string, std::vector<Expected>> loadExpected(const std::string& dir) {
  // The file is read top to bottom, and files holds the names of the section being read, so a case
  // line is filed under the latest "#@db " line above it. A case line before the first such line
  // would be dropped, as files is still empty then.
  std::map<std::string, std::vector<Expected>> by_file;
  std::ifstream in(dir + "/expected.tsv");
  std::vector<std::string> files;
  std::string line;
  while (std::getline(in, line)) {
    // This test has to come before the skip of '#' lines below, which would otherwise swallow the
    // section headers as comments.
    if (line.rfind("#@db ", 0) == 0) {
      // Clearing makes sections independent: a new header replaces the list of names instead of
      // adding to it.
      files.clear();
      std::istringstream names(line.substr(5));
      for (std::string name; names >> name;) files.push_back(name);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    Expected e;
    // A data line is the address, a tab and the answer; a failing one has "!error", another tab
    // and the message in place of the answer. An empty address is allowed: the tab is then at 0
    // and substr(0, 0) gives "".
    const size_t tab = line.find('\t');
    e.address = line.substr(0, tab);
    std::string rest = line.substr(tab + 1);
    if (rest.rfind("!error\t", 0) == 0) {
      e.error = true;
      // 7 is the length of the marker "!error" with its tab, so what stays is the bare message.
      e.answer = rest.substr(7);
    } else {
      e.answer = rest;
    }
    for (const std::string& f : files) by_file[f].push_back(e);
  }
  return by_file;
}

// Opens path as IPv4 first and as IPv6 when that is refused, so callers need not know a file's
// family. When both fail, the error returned is that of the IPv6 attempt. The searcher is given
// the index and buffer that newConfig prepared for the policy.
Result<std::unique_ptr<Searcher>> searcherFor(const std::string& path, int policy) {
  Result<Config> config = newConfig(policy, IPv4, path, 1);
  if (!config) config = newConfig(policy, IPv6, path, 1);
  if (!config) return config.error();
  return Searcher::New(*config->ipVersion, path, config->vIndex, config->cBuffer);
}

TEST(IPGeoXdb, AnswersLikeTheReferenceSearcherInEveryMode) {
  NB_REQUIRE_IPGEO_FIXTURES(dir);
  const auto expected = loadExpected(dir);
  // Pins the number of database files named in expected.tsv, so a renamed or lost section fails
  // here rather than silently testing less.
  ASSERT_EQ(expected.size(), 3u);
  size_t checked = 0;
  for (const auto& [file, cases] : expected) {
    for (int policy : {0, 1, 2}) {
      auto searcher = searcherFor(dir + "/" + file, policy);
      ASSERT_TRUE(searcher) << file << ": " << searcher.error().message();
      for (const Expected& e : cases) {
        Result<std::string> got = (*searcher)->Search(e.address);
        if (e.error) {
          // The assertions stop the test before error() or the value is read from a result that
          // holds the other one.
          ASSERT_FALSE(got) << file << " policy " << policy << " '" << e.address << "'";
          EXPECT_EQ(got.error().message(), e.answer) << file << " '" << e.address << "'";
        } else {
          ASSERT_TRUE(got) << file << " '" << e.address << "': " << got.error().message();
          EXPECT_EQ(*got, e.answer) << file << " policy " << policy << " '" << e.address << "'";
        }
        ++checked;
      }
    }
  }
  // Guards against a run that passes because few cases were parsed. Each case counts once per
  // policy, so more than 3000 checks means more than 1000 cases across the files.
  EXPECT_GT(checked, 3000u);
}

TEST(IPGeoXdb, ParsesAddressTexts) {
  struct Case {
    const char* text;
    std::string bytes;  // empty: refused
  };
  const std::string v4_1234("\x01\x02\x03\x04", 4);
  std::string loopback6(16, '\0');
  loopback6[15] = 1;
  // Texts naming an IPv4 address give 4 bytes, in the mapped IPv6 spellings too: in ::FFFF:102:304
  // the groups 0x0102 and 0x0304 are the bytes 1, 2, 3, 4. Other IPv6 texts give 16 bytes. Leading
  // zeros, ports, brackets, zones and surrounding spaces are refused, not trimmed.
  const Case cases[] = {
      {"1.2.3.4", v4_1234},
      {"::ffff:1.2.3.4", v4_1234},
      {"::FFFF:102:304", v4_1234},
      {"0:0:0:0:0:ffff:1.2.3.4", v4_1234},
      {"::1", loopback6},
      {"0:0:0:0:0:0:0:1", loopback6},
      {"", ""},
      {"1.2.3", ""},
      {"01.2.3.4", ""},
      {"256.1.1.1", ""},
      {"1.2.3.4:80", ""},
      {"[::1]", ""},
      {"fe80::1%eth0", ""},
      {"1.2.3.4%eth0", ""},
      {"2001:db8::g", ""},
      {" 1.2.3.4", ""},
      {"junk", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ParseIP(c.text);
    if (c.bytes.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), std::string("invalid ip address: ") + c.text);
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.bytes) << c.text;
    }
  }
  // The explicit length 8 takes in the NUL after the 7 characters. The table above cannot hold
  // this case, as a const char* ends at its first NUL.
  EXPECT_FALSE(ParseIP(std::string_view("1.2.3.4\0", 8)));
}

// Gives each test a directory of its own, named after the process and the test so that parallel
// runs do not share files, and removes it afterwards. put() replaces a file of the same name.
class IPGeoXdbFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("nb_xdb_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string put(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    writeFile(path, bytes);
    return path;
  }
  // Returns the error of opening or of verifying. An Error that converts to false means the file
  // was accepted, hence the EXPECT_FALSE(verify(...)) on good files.
  Error verify(const std::string& path) {
    auto file = File::Open(path);
    if (!file) return file.error();
    return Verify(**file);
  }
  std::filesystem::path dir_;
};

TEST_F(IPGeoXdbFiles, VerificationMessages) {
  EXPECT_EQ(verify(put("empty", "")).message(), "loading header: EOF");
  EXPECT_EQ(verify(put("short", std::string(100, '\0'))).message(),
            "loading header: incomplete read: readed bytes should be 256");
  std::string v4 = buildV4File({{0x01020300, 0x010203FF, "A|0|0|0|AU"}});
  std::string bad_version = v4;
  bad_version[0] = 7;
  EXPECT_EQ(verify(put("v7", bad_version)).message(), "invalid version: 7");
  // Offset 16 is where the builder writes the IP version. LoadHeader still succeeds with 5 there;
  // VersionFromHeader refuses it. The expected text quotes 3, the structure version at offset 0,
  // and not the 5.
  std::string ip5 = v4;
  ip5[16] = 5;
  auto file = File::Open(put("ip5", ip5));
  ASSERT_TRUE(file);
  auto header = LoadHeader(**file);
  ASSERT_TRUE(header);
  EXPECT_EQ(VersionFromHeader(*header).error().message(), "invalid version `3`");
  // Pointer width 8 refuses every file; a version-2 file is IPv4 whatever bytes 16-19 hold.
  std::string wide = v4;
  wide[18] = 8;
  EXPECT_EQ(verify(put("wide", wide)).message(),
            "xdb file exceeds the maximum supported bytes: -1");
  std::string v2 = v4;
  v2[0] = 2;
  v2[16] = 9;
  v2[18] = 1;
  ASSERT_FALSE(verify(put("v2", v2)));
  header = NewHeader(v2);
  EXPECT_EQ((*VersionFromHeader(*header))->Id, 4);
  EXPECT_EQ(NewHeader("short").error().message(), "invalid input buffer");
}

// The largest size accepted is 2^32 - 1 = 4294967295 bytes, and one byte more is refused.
// truncate() grows the small file to both sizes.
TEST_F(IPGeoXdbFiles, SizeLimitOfFourBytePointers) {
  std::string v4 = buildV4File({{0x01020300, 0x010203FF, "A"}});
  const std::string path = put("limit", v4);
  ASSERT_EQ(::truncate(path.c_str(), 4294967295LL), 0);  // sparse: takes no disk space
  EXPECT_FALSE(verify(path));
  ASSERT_EQ(::truncate(path.c_str(), 4294967296LL), 0);
  EXPECT_EQ(verify(path).message(), "xdb file exceeds the maximum supported bytes: 4294967295");
}

TEST_F(IPGeoXdbFiles, CellEdges) {
  // Cell 1.2 holds one record (equal pointers); 5.6 holds two with a gap; 9.9's region is empty.
  const std::string path = put(
      "edges", buildV4File({{0x01020300, 0x010203FF, "one"},
                            {0x05060000, 0x050600FF, "low"},
                            {0x05060200, 0x050602FF, "high"},
                            {0x09090000, 0x0909FFFF, ""}}));
  for (int policy : {0, 1, 2}) {
    auto searcher = searcherFor(path, policy);
    ASSERT_TRUE(searcher) << searcher.error().message();
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3.0", "one"},  {"1.2.3.255", "one"}, {"1.2.2.255", ""}, {"1.2.4.0", ""},
        {"5.6.0.0", "low"},  {"5.6.1.7", ""},      {"5.6.2.255", "high"}, {"9.9.9.9", ""},
        {"200.1.1.1", ""},
    };
    for (auto [ip, region] : cases) {
      auto got = (*searcher)->Search(ip);
      ASSERT_TRUE(got) << ip << ": " << got.error().message();
      EXPECT_EQ(*got, region) << ip << " policy " << policy;
    }
    EXPECT_EQ((*searcher)->Search("::1").error().message(), "invalid ip address(IPv4 expected)");
  }
}

TEST_F(IPGeoXdbFiles, DamagedPointersAreRefusedOrAnswerNothing) {
  std::string file = buildV4File({{0x01020300, 0x010203FF, "one"}});
  // The first two address bytes choose the cell: 1.2 is 0x0102 = 258, the number the error below
  // names, and a cell takes 8 bytes.
  const size_t cell = kHeaderLength + 0x0102 * 8;
  // A cell pointing past the end of the file is refused when the file is opened.
  std::string far = file;
  test::putLE(far, cell + 4, 0x7FFFFFF0u, 4);
  auto config = newConfig(1, IPv4, put("far", far), 1);
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().message().find("invalid vector index cell 258"), std::string::npos);
  // A region pointer past the end answers an error (never a read outside the file).
  std::string region = file;
  // The only record is the last 14 bytes of the file and ends with its 4-byte region pointer, so
  // size - 4 is that pointer. The region length stays 3, which is the 3 in the expected message.
  test::putLE(region, file.size() - 4, 0xFFFFFFF0u, 4);
  for (int policy : {0, 1, 2}) {
    auto searcher = searcherFor(put("region", region), policy);
    // Loading succeeds: this damage shows only when a search follows the record to its region.
    ASSERT_TRUE(searcher);
    auto got = (*searcher)->Search("1.2.3.4");
    ASSERT_FALSE(got);
    // In memory the copy is short; from the file the read meets its end.
    EXPECT_EQ(got.error().message(),
              policy == 2 ? "read region at 4294967280: incomplete read: readed bytes should be 3"
                          : "read region at 4294967280: handle read: EOF");
  }
}

// Truncated and bit-flipped copies of the fixtures either fail to load or answer every search
// without reading outside the file (run under AddressSanitizer as well).
TEST_F(IPGeoXdbFiles, FuzzedFixturesNeverReadOutOfBounds) {
  NB_REQUIRE_IPGEO_FIXTURES(fixtures);
  // A fixed seed repeats the same flips and addresses on each run, so a failure can be reproduced.
  std::mt19937 rng(20261215);
  const char* probes[] = {"0.0.0.0",   "1.0.0.1",   "8.8.8.8",       "36.2.0.1",
                          "203.0.113.7", "255.255.255.255", "::1", "2001:db8::1",
                          "2606::1",   "3000::1",   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"};
  for (const char* name : {"ip2region_v4_struct2.xdb", "ip2region_v4_struct3.xdb",
                           "ip2region_v6.xdb"}) {
    const std::string original = readFile(fixtures + "/" + name);
    ASSERT_GT(original.size(), kHeaderLength + kVectorIndexLength);
    std::vector<std::string> variants;
    // Cuts inside the header, inside the vector index, right after it with no record left, in the
    // middle, and one byte short of whole.
    for (size_t cut : {size_t{0}, size_t{10}, size_t{255}, kHeaderLength + 1000,
                       kHeaderLength + kVectorIndexLength, original.size() / 2,
                       original.size() - 1}) {
      variants.push_back(original.substr(0, cut));
    }
    for (int i = 0; i < 40; ++i) {
      std::string flipped = original;
      // Half the flips land in the header and the vector index, half in records and regions.
      const size_t span = i % 2 ? original.size() : kHeaderLength + kVectorIndexLength;
      for (int k = 0; k < 8; ++k) {
        flipped[rng() % span] ^= static_cast<char>(1u << (rng() % 8));
      }
      variants.push_back(std::move(flipped));
    }
    for (size_t v = 0; v < variants.size(); ++v) {
      // Each variant overwrites the last one. The searchers live only inside the policy loop, so
      // none is left when the file is rewritten.
      const std::string path = put("fuzz.xdb", variants[v]);
      for (int policy : {1, 2}) {
        auto searcher = searcherFor(path, policy);
        // A refusal at load is a valid outcome, and the results of the searches are ignored too:
        // only a crash or a sanitizer report fails here.
        if (!searcher) continue;
        for (const char* ip : probes) (void)(*searcher)->Search(ip);
        for (int k = 0; k < 200; ++k) {
          // SearchBytes takes raw addresses without ParseIP, so the width must suit the fixture:
          // 16 bytes for the IPv6 file, 4 for the others.
          std::string raw(original.size() > 0 && std::string(name) == "ip2region_v6.xdb" ? 16 : 4,
                          '\0');
          for (char& c : raw) c = static_cast<char>(rng());
          (void)(*searcher)->SearchBytes(raw);
        }
      }
    }
  }
}

}  // namespace
}  // namespace nb::ipgeo
