// IP-database updates against a fake hub and package server on loopback: the whole flow, the
// start refusals, a bad download that keeps the old database working, the zip rules, the check
// results and the status record.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/config/config.h"
#include "hub/download_policy.h"
#include "hub/hub_address.h"
#include "ipgeo/geo.h"
#include "ipgeo/update/ipgeo_update.h"
#include "platform/crypto/hash.h"  // crypto::sha256Hex
#include "platform/http/server.h"
#include "tests/src/ipgeo/fixtures.h"
#include "tests/src/ipgeo/xdb_builder.h"

namespace nb::ipgeo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zip holding the given entries (name -> bytes).
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = (fs::temp_directory_path() /
                            ("nb_zip_" + std::to_string(::getpid()) + ".zip")).string();
  // The name is the same for the whole process, so a leftover archive is removed before a new one
  // is built.
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, bytes] : entries) {
    // libzip reads the source data only when the archive is closed, so it needs a heap copy that
    // lives until then. The last argument of zip_source_buffer hands the copy over to libzip,
    // which frees it. The extra byte keeps the allocation above zero for an empty entry.
    void* copy = std::malloc(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_t* src = zip_source_buffer(z, copy, bytes.size(), 1);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW);
  }
  // The archive is written to disk here, so it can't be read back any earlier.
  zip_close(z);
  std::string out = test::readFile(path);
  fs::remove(path);
  return out;
}

// What the fake server returns for one path. A location that isn't empty becomes a redirect
// header, and the delay holds the response back so that a test can act while a download is still
// running.
struct Answer {
  int status = 200;
  std::string body;
  std::string location;
  int delay_ms = 0;
};

// Runs each test in an empty working folder against one loopback server that plays both the hub
// and the package host. Tests fill the answers map through offer, hubAnswers or answer, and the
// server's handler looks requests up in it, so the offer can change between two downloads. Working
// folder, configuration, hub address and download status belong to the whole process, which is why
// setup and teardown set and reset them.
class IPGeoUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("nb_ipgeo_update_" + std::to_string(::getpid()));
    // All tests in one process share this folder name, so the remains of an earlier test are
    // cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The updater writes to relative paths such as data/ip2region and cache/ipgeo-download; this
    // keeps them inside the test folder.
    fs::current_path(dir_);
    config::Set(std::make_shared<Config>());

    http::ServerOptions options;
    options.host = "127.0.0.1";
    // Port 0 lets the system choose a free port, so the base address can only be built after
    // listen has succeeded.
    options.port = 0;
    options.io_threads = 1;
    options.worker_threads = 4;
    server_ = std::make_unique<http::Server>(options, [this](http::Request& req, http::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mu_);
        // The path with its query is tried first, so kind=v4 and kind=v6 can have separate hub
        // answers. The bare path is the fallback, and a path with no answer gets 404.
        auto it = answers_.find(req.path + (req.raw_query.empty() ? "" : "?" + req.raw_query));
        if (it == answers_.end()) it = answers_.find(req.path);
        if (it == answers_.end()) return res.text(404, "no");
        // The answer is copied under the lock and the delay is slept after it is released. A slow
        // package therefore blocks neither other requests nor a test that is changing the answers.
        answer = it->second;
      }
      if (answer.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
      if (!answer.location.empty()) res.setHeader("Location", answer.location);
      res.send(answer.status, "application/octet-stream", answer.body);
    });
    ASSERT_FALSE(server_->listen());
    server_->start();
    base_ = "http://127.0.0.1:" + std::to_string(server_->port());
    hub::setHubBaseForTesting(base_);
    // The server speaks plain HTTP, so package addresses built from its base need this switch.
    hub::setPlainHttpDownloadsForTesting(true);
  }

  void TearDown() override {
    // A download runs in the background and uses the server, the database service and the folder,
    // so it must have ended before any of them is taken away.
    EXPECT_TRUE(waitIpgeoDownloadIdle(30s));
    DismissIpgeoDownloadStatus();
    CloseIPGeo();
    server_->stop();
    hub::setHubBaseForTesting("");
    hub::setPlainHttpDownloadsForTesting(false);
    // The old working folder is restored before the test folder is deleted, so the process isn't
    // left in a folder that no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  void answer(const std::string& path, Answer a) {
    // Server workers may be reading the map while a test changes it.
    std::lock_guard lock(mu_);
    answers_[path] = std::move(a);
  }

  // The hub offers `zip` for the kind at /pkg/<name>.
  void offer(const std::string& kind, const std::string& zip, int64_t published_at = 1000,
             std::string digest = "", int delay_ms = 0) {
    // The name depends only on the kind, so a second offer of that kind replaces the earlier
    // package.
    const std::string name = "ip2region_" + kind + "_2026.zip";
    answer("/pkg/" + name, Answer{200, zip, "", delay_ms});
    // An empty digest means the true one is computed. A test passes its own value only to force a
    // mismatch.
    if (digest.empty()) digest = crypto::sha256Hex(zip);
    Value data = {{"kind", kind},
                  {"release_date", "2026-12-01"},
                  {"published_at", published_at},
                  {"package_url", base_ + "/pkg/" + name},
                  {"sha256", digest},
                  {"size_bytes", static_cast<int64_t>(zip.size())},
                  {"title", "Test " + kind}};
    hubAnswers(kind, Value{{"success", true}, {"message", ""}, {"data", data}}.dump());
  }

  void hubAnswers(const std::string& kind, std::string body, int status = 200) {
    answer("/api/v1/ipgeo?kind=" + kind, Answer{status, std::move(body), "", 0});
  }

  Value runDownload(const std::string& kind) {
    // Only a refused start fails the check here. A download that starts and then goes wrong still
    // returns its snapshot, with the state "error", for the caller to examine.
    Error err = StartIpgeoDownload(kind);
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(waitIpgeoDownloadIdle(30s));
    return ipgeoStatusSnapshot();
  }

  static std::string v4Database(const std::string& region) {
    return test::buildV4File({{0x01020300, 0x010203FF, region}});
  }

  fs::path old_cwd_, dir_;
  std::unique_ptr<http::Server> server_;
  std::string base_;
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
};

TEST_F(IPGeoUpdate, InstallsAndReloadsWithoutRestart) {
  offer("v4", makeZip({{"ip2region_v4.xdb", v4Database("中国|广东省|深圳市|电信|CN")}}));
  // The kind is trimmed and lowercased, as the "v4" in the status below shows.
  const Value status = runDownload("  V4 ");
  EXPECT_EQ(status["state"], "done") << status.dump();
  EXPECT_EQ(status["percent"], 100);
  EXPECT_EQ(status["speed_bps"], 0);
  EXPECT_EQ(status["kind"], "v4");
  // The test never calls InitIPGeo, so this answer proves that the download itself loaded the new
  // file into the service.
  EXPECT_EQ(LookupIPGeo("1.2.3.4").City, "深圳市");
  EXPECT_TRUE(fs::exists("data/ip2region/ip2region_v4.xdb"));
  EXPECT_FALSE(fs::exists("data/ip2region/ip2region_v4.xdb.tmp"));
  EXPECT_FALSE(fs::exists("cache/ipgeo-download/ip2region_v4_2026.zip"));
  const Value meta = loadIpgeoMeta();
  EXPECT_EQ(meta["v4"]["published_at"], 1000);
  EXPECT_EQ(meta["v4"]["filename"], "ip2region_v4_2026.zip");
  EXPECT_FALSE(meta.contains("v6"));
  EXPECT_TRUE(fs::exists("cache/ipgeo-download.json"));

  // The check now says latest for v4; v6 has no file and no offer.
  hubAnswers("v6", R"({"success":true,"message":"","data":null})");
  const Value check = ipgeoCheckAgainstHub();
  EXPECT_EQ(check["v4"]["status"], "latest");
  EXPECT_EQ(check["v4"]["updatable"], false);
  EXPECT_EQ(check["v6"]["available"], false);
  EXPECT_TRUE(check["v6"]["hub"].is_null());
  EXPECT_EQ(check["v6"]["error"], "");
  // The release is newer than the installed one, 2000 against 1000, which turns "latest" into
  // "outdated".
  offer("v4", makeZip({{"ip2region_v4.xdb", v4Database("x")}}), 2000);
  EXPECT_EQ(ipgeoCheckAgainstHub()["v4"]["status"], "outdated");

  const Value state = ipgeoInstalledState();
  EXPECT_EQ(state["v4"]["exists"], true);
  EXPECT_EQ(state["v4"]["meta_published_at"], 1000);
  EXPECT_EQ(state["v6"]["exists"], false);
  EXPECT_EQ(state["download"]["state"], "done");

  DismissIpgeoDownloadStatus();
  const Value cleared = ipgeoStatusSnapshot();
  // Dismissing a finished download drops its details as well: the kind is gone and the byte count
  // is back at zero.
  EXPECT_EQ(cleared["state"], "idle");
  EXPECT_FALSE(cleared.contains("kind"));
  EXPECT_EQ(cleared["received"], 0);
}

// Installs a good database, then offers packages that each fail at some step. After each failure
// the file's bytes and the lookup answer must be unchanged, with no partial or temporary file left
// behind.
TEST_F(IPGeoUpdate, BadDownloadsKeepTheOldDatabaseWorking) {
  offer("v4", makeZip({{"ip2region_v4.xdb", v4Database("中国|0|0|0|CN")}}));
  ASSERT_EQ(runDownload("v4")["state"], "done");
  const std::string before = test::readFile("data/ip2region/ip2region_v4.xdb");

  struct Case {
    std::string zip;
    std::string digest;
    std::string error_prefix;
  };
  std::string damaged = v4Database("日本|0|0|0|JP");
  // The vector index has an 8-byte cell for each pair of leading address bytes. Cell 0x0102
  // belongs to 1.2.x.x and starts 258 * 8 = 2064 bytes after the header; the 4 moves to its second
  // half. The value written there points far past the end of the file, and this must be caught
  // before installing, not at the first lookup.
  test::putLE(damaged, kHeaderLength + 0x0102 * 8 + 4, 0x7FFFFFF0u, 4);
  // An empty digest gets the true checksum, so those packages pass that step and fail later, in
  // the zip or the database check. The third row holds a sound database and fails on its digest
  // alone.
  const Case cases[] = {
      {makeZip({{"ip2region_v4.xdb", damaged}}), "", "xdb 校验失败: invalid vector index cell"},
      {makeZip({{"ip2region_v4.xdb", std::string(100, 'x')}}), "", "xdb 校验失败: loading header"},
      {makeZip({{"ip2region_v4.xdb", v4Database("日本|0|0|0|JP")}}), std::string(64, 'a'),
       "SHA256 校验失败"},
      {"not a zip at all", "", "打开 zip 失败: "},
  };
  for (const Case& c : cases) {
    // The release time 3000 is newer than the installed 1000. The record still reads 1000 after
    // the loop, so a failed download leaves no trace in it.
    offer("v4", c.zip, 3000, c.digest);
    const Value status = runDownload("v4");
    EXPECT_EQ(status["state"], "error");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the rest of the message may vary.
    EXPECT_EQ(status["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << status.dump();
    EXPECT_EQ(test::readFile("data/ip2region/ip2region_v4.xdb"), before);
    EXPECT_EQ(LookupIPGeo("1.2.3.4").Code, "CN");
    EXPECT_FALSE(fs::exists("cache/ipgeo-download/ip2region_v4_2026.zip.part"));
    EXPECT_FALSE(fs::exists("data/ip2region/ip2region_v4.xdb.tmp"));
    DismissIpgeoDownloadStatus();
  }
  EXPECT_EQ(loadIpgeoMeta()["v4"]["published_at"], 1000);

  // A package address that redirects is not followed.
  answer("/pkg/moved.zip", Answer{302, "", base_ + "/pkg/ip2region_v4_2026.zip"});
  hubAnswers("v4", Value{{"success", true},
                         {"data", {{"package_url", base_ + "/pkg/moved.zip"},
                                   {"sha256", std::string(64, 'a')}}}}
                       .dump());
  // The redirect target does exist on the server, so following it would end in some other result
  // than HTTP 302.
  EXPECT_EQ(runDownload("v4")["error"], "下载 HTTP 302");
}

// The size cap is exact: a package of 80 MiB is taken (and then refused as a zip), one byte
// more is refused as too large before it is checked further.
TEST_F(IPGeoUpdate, SizeCapIsExact) {
  // The digest offered for these bytes is correct, so the package gets as far as being opened as a
  // zip. Failing there shows that the size check let it through.
  const std::string at_cap(static_cast<size_t>(kMaxIpgeoPackageBytes), 'z');
  offer("v4", at_cap);
  Value status = runDownload("v4");
  EXPECT_EQ(status["error"].get<std::string>().rfind("打开 zip 失败: ", 0), 0u) << status.dump();
  DismissIpgeoDownloadStatus();

  offer("v4", at_cap + "z");
  status = runDownload("v4");
  EXPECT_EQ(status["error"], "包体积超过上限") << status.dump();
  EXPECT_FALSE(fs::exists("cache/ipgeo-download/ip2region_v4_2026.zip.part"));
}

// Refusals come back directly from the start call, and the status stays "idle" after each one, so
// a refused start leaves nothing to dismiss.
TEST_F(IPGeoUpdate, StartRefusals) {
  struct Case {
    std::string kind;
    std::string hub_body;
    int hub_status;
    std::string message;
  };
  const std::string none = R"({"success":true,"message":"","data":null})";
  // An offer without a digest is treated like no offer at all. The hub's own message is trimmed
  // and passed on, with a fixed text when there is none. The last row is refused even though the
  // fixture allows plain HTTP downloads.
  const Case cases[] = {
      {"v5", none, 200, "kind 无效"},
      {"", none, 200, "kind 无效"},
      {"v6", none, 200, "官方暂无登记该类型 IP 库"},
      {"v6", R"({"success":true,"data":{"package_url":"http://x/y.zip"}})", 200,
       "官方暂无登记该类型 IP 库"},
      {"v6", R"({"success":false,"message":" 维护中 "})", 200, "维护中"},
      {"v6", R"({"success":false})", 200, "Hub 返回失败"},
      {"v6", "{oops", 200, "Hub 响应解析失败"},
      {"v6", R"({"success":true,"data":[1]})", 200, "Hub 数据包解析失败"},
      {"v6", none, 503, "Hub 返回 HTTP 503"},
      {"v6", R"({"success":true,"data":{"package_url":"http://10.1.2.3/a.zip","sha256":"ab"}})",
       200, "官方下载地址不安全，已拒绝"},
  };
  for (const Case& c : cases) {
    hubAnswers("v6", c.hub_body, c.hub_status);
    Error err = StartIpgeoDownload(c.kind);
    ASSERT_TRUE(err) << c.hub_body;
    EXPECT_EQ(err.message(), c.message) << c.hub_body;
    EXPECT_EQ(ipgeoStatusSnapshot()["state"], "idle");
  }
  // While one download is busy (here: its package is slow to arrive) a second start is refused,
  // and dismissing changes nothing.
  offer("v4", makeZip({{"ip2region_v4.xdb", v4Database("a")}}), 1000, "", 1500);
  // The 1500 ms delay applies to the package only, so this call returns while the download is
  // still waiting for it.
  ASSERT_FALSE(StartIpgeoDownload("v4"));
  EXPECT_EQ(StartIpgeoDownload("v6").message(), "已有 IP 库下载任务进行中");
  DismissIpgeoDownloadStatus();
  EXPECT_EQ(ipgeoStatusSnapshot()["state"], "running");
  ASSERT_TRUE(waitIpgeoDownloadIdle(30s));
  // Neither the refused second start nor the early dismissal disturbed the first download.
  EXPECT_EQ(ipgeoStatusSnapshot()["state"], "done");
}

TEST_F(IPGeoUpdate, ZipEntryRules) {
  const std::string db = v4Database("a");
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;  // empty: installs
  };
  // A folder in front of the name is ignored, with either kind of slash, but ".." is refused. The
  // file name must match in case too, and a second entry is refused even when the first is right.
  const Case cases[] = {
      {{{"ip2region_v4.xdb", db}}, ""},
      {{{"folder/ip2region_v4.xdb", db}}, ""},
      {{{"folder\\ip2region_v4.xdb", db}}, ""},
      {{{"../ip2region_v4.xdb", db}}, "非法路径"},
      {{{"IP2REGION_V4.XDB", db}}, "zip 内文件名须为 ip2region_v4.xdb"},
      {{{"ip2region_v4.xdb", db}, {"readme.txt", "x"}}, "zip 内须恰好一个文件"},
  };
  fs::create_directories("data");
  for (const Case& c : cases) {
    // Without this, the file from an earlier row would still be there and the checks below would
    // prove nothing about the current one.
    fs::remove("data/x.xdb");
    test::writeFile("pkg.zip", makeZip(c.entries));
    Error err = extractIpgeoZipSingleXdb("pkg.zip", "data/x.xdb", "ip2region_v4.xdb", IPv4);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(test::readFile("data/x.xdb"), db);
    } else {
      EXPECT_EQ(err.message(), c.error);
      EXPECT_FALSE(fs::exists("data/x.xdb"));
    }
  }
  // An IPv4 database offered as the IPv6 one is refused before it replaces anything.
  test::writeFile("data/x.xdb", "old");
  test::writeFile("pkg.zip", makeZip({{"ip2region_v6.xdb", db}}));
  // The entry name is the expected one, so only the IP version stored in the database can give the
  // mistake away.
  Error err = extractIpgeoZipSingleXdb("pkg.zip", "data/x.xdb", "ip2region_v6.xdb", IPv6);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("ip verison not match"), std::string::npos);
  EXPECT_EQ(test::readFile("data/x.xdb"), "old");
}

TEST_F(IPGeoUpdate, RealIPv6DatabaseInstalls) {
  NB_REQUIRE_IPGEO_FIXTURES(fixtures);
  const std::string zip =
      makeZip({{"ip2region_v6.xdb", test::readFile(fixtures + "/ip2region_v6.xdb")}});
  offer("v6", zip);
  const Value status = runDownload("v6");
  ASSERT_EQ(status["state"], "done") << status.dump();
  // Both counts are in bytes of the zip as sent, not of the unpacked database.
  EXPECT_EQ(status["received"], static_cast<int64_t>(zip.size()));
  EXPECT_EQ(status["total"], static_cast<int64_t>(zip.size()));
  EXPECT_EQ(LookupIPGeo("2001:4860:4860::8888").ISP, "Google Public DNS");
}

}  // namespace
}  // namespace nb::ipgeo
