// The pooled lookup service: construction errors, versions without a file, the pool's limit of
// lent searchers, closing with and without loans, and lookups during a reload.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ipgeo/geo.h"
#include "ipgeo/pool.h"
#include "tests/src/ipgeo/fixtures.h"
#include "tests/src/ipgeo/xdb_builder.h"

namespace nb::ipgeo {
namespace {

using namespace std::chrono_literals;

// Gives each test its own folder, named by process id and test name, with a small IPv4 database in
// it. Teardown closes the global service before it deletes the files that service was opened from.
class IPGeoPool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("nb_pool_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    v4_ = (dir_ / "v4.xdb").string();
    test::writeFile(v4_, test::buildV4File({{0x01020300, 0x010203FF, "中国|0|0|0|CN"}}));
  }
  void TearDown() override {
    CloseIPGeo();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string v4_;
};

TEST_F(IPGeoPool, ConstructionErrorsAndMissingVersions) {
  // An empty path leaves that IP version without a database. Searching it then succeeds with an
  // empty text, so callers can tell "no data" from a malformed address, which is an error.
  auto service = NewIp2RegionWithPath(v4_, "");
  ASSERT_TRUE(service) << service.error().message();
  EXPECT_EQ(*(*service)->Search("1.2.3.4"), "中国|0|0|0|CN");
  auto v6 = (*service)->Search("2001:db8::1");
  ASSERT_TRUE(v6);
  EXPECT_EQ(*v6, "");
  EXPECT_EQ((*service)->SearchBytes("12345").error().message(),
            "invalid byte ip address with len=5");
  EXPECT_EQ((*service)->Search("x").error().message(),
            "parse ip x: invalid ip address: x");
  (*service)->CloseTimeout(1s);

  EXPECT_EQ(newConfig(1, IPv4, v4_, 0).error().message(), "searchers=0, > 0 expected");
  // The IPv4 file is passed in the IPv6 position, so the version check refuses it. The message is
  // compared in full, spelling included.
  auto swapped = NewIp2RegionWithPath("", v4_);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(),
            "failed to create v6 config: ip verison not match: xdb file " + v4_ +
                " with ip version=IPv4, as IPv6 expected");
}

TEST_F(IPGeoPool, WrongFamilyFixtureIsRefused) {
  NB_REQUIRE_IPGEO_FIXTURES(dir);
  const std::string v6 = dir + "/ip2region_v6.xdb";
  auto service = NewIp2RegionWithPath(v6, "");
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().message(),
            "failed to create v4 config: ip verison not match: xdb file " + v6 +
                " with ip version=IPv6, as IPv4 expected");
}

TEST_F(IPGeoPool, LimitsLoansAndClosesIdleSearchersAtOnce) {
  // Two searchers serve sixteen threads, so a thread that finds none free has to wait and not
  // fail: all 16 * 500 = 8000 searches must return the right text.
  auto config = newConfig(1, IPv4, v4_, 2);
  ASSERT_TRUE(config);
  auto pool = SearcherPool::New(*config);
  ASSERT_TRUE(pool);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        // The address is passed as four raw bytes, highest first, with an explicit length.
        auto got = (*pool)->Search(std::string("\x01\x02\x03\x04", 4));
        if (got && *got == "中国|0|0|0|CN") ++done;
        EXPECT_LE((*pool)->loans(), 2);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 16 * 500);
  // A count above zero here would mean that a search kept its searcher after returning.
  EXPECT_EQ((*pool)->loans(), 0);
  const auto start = std::chrono::steady_clock::now();
  (*pool)->CloseTimeout(5s);
  // The five seconds are only an upper limit for waiting on loans. With none out, closing must
  // return well before that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(IPGeoPool, LookupsDuringReloadsAlwaysSeeOneWholeService) {
  // Two databases with different answers for the same address; readers must only ever see
  // one of the two answers while reloads swap between them.
  const std::string other = (dir_ / "other.xdb").string();
  test::writeFile(other, test::buildV4File({{0x01020300, 0x010203FF, "日本|0|0|0|JP"}}));
  const std::string broken = (dir_ / "broken.xdb").string();
  test::writeFile(broken, std::string(300, 'x'));
  // A missing IPv6 file is not an error; the service starts with IPv4 alone.
  ASSERT_FALSE(InitIPGeo("/", v4_, "/nonexistent/v6.xdb"));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, seen_cn{0}, seen_jp{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const IPGeo geo = LookupIPGeo("1.2.3.4");
        if (geo.Code == "CN") ++seen_cn;
        else if (geo.Code == "JP") ++seen_jp;
        else ++bad;
      }
    });
  }
  for (int round = 0; round < 30; ++round) {
    // Even rounds load the Japanese file and odd rounds the Chinese one, so thirty rounds give
    // fifteen swaps to each.
    ASSERT_FALSE(InitIPGeo("/", round % 2 ? v4_ : other, "/nonexistent/v6.xdb"));
    // A file that fails to load leaves the current service answering.
    EXPECT_TRUE(InitIPGeo("/", broken, "/nonexistent/v6.xdb"));
    // The pause leaves readers time to meet both databases; the two counters checked at the end
    // must be above zero.
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(seen_cn.load(), 0);
  EXPECT_GT(seen_jp.load(), 0);
  // With neither file present lookups answer nothing.
  ASSERT_FALSE(InitIPGeo("/", "/nonexistent/v4.xdb", "/nonexistent/v6.xdb"));
  EXPECT_EQ(LookupIPGeo("1.2.3.4"), IPGeo());
}

}  // namespace
}  // namespace nb::ipgeo
