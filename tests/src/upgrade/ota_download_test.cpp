/*
 * Runs the download worker end to end: a start looks up the offer, a background worker fetches it
 * into a ".part" file with retries, checks size and digest, and renames it. Tests start a
 * download, wait for the worker to end, then read the status snapshot, the folder and the requests
 * the server saw. The status and the environment hooks live outside the fixture, so no worker may
 * outlast its test. StartOTADownload returns a refusal or nothing, so ASSERT_FALSE on it means the
 * download was accepted.
 */
#include "upgrade/ota_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "hub/download_policy.h"
#include "hub/hub_address.h"
#include "platform/crypto/hash.h"
#include "tests/support/fake_hub.h"
#include "tests/support/server_process.h"

namespace nb::upgrade {
namespace {
namespace fs = std::filesystem;
using testing::FakeHub;

constexpr const char* kName = "nimbora-2.186.3.zip";

// The worker runs against a local package server, in a temporary folder, with a clock that
// moves only when the test moves it and pauses that return at once (and are recorded).
class OTADownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    // Removing it first clears what a crashed run with the same id left behind.
    dir_ = fs::temp_directory_path() / ("nb-ota-dl-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    hub::setHubBaseForTesting(server_.url(""));
    hub::setPlainHttpDownloadsForTesting(true);
    bytes_.clear();
    // The repeating alphabet makes most misplaced pieces visible: offset 50000 must hold 'c',
    // because 50000 % 26 is 2.
    for (int i = 0; i < 200000; ++i) bytes_.push_back(static_cast<char>('a' + i % 26));
    server_.setFile("/dl/" + std::string(kName), bytes_);
    // Digest and size come from the same bytes the server hands out, so a test breaks the offer by
    // changing just one field of pkg_.
    pkg_ = {server_.url("/dl/" + std::string(kName)), kName, crypto::sha256Hex(bytes_),
            static_cast<int64_t>(bytes_.size()), "nimbora"};
    install();
  }
  void TearDown() override {
    // Must come first: the hooks capture this fixture and the worker writes into dir_, so neither
    // may go away while it runs.
    waitIdle();
    setDownloadEnvironmentForTesting(defaultDownloadEnvironment());
    hub::setHubBaseForTesting("");
    hub::setPlainHttpDownloadsForTesting(false);
    fs::remove_all(dir_);
  }

  // The hooks read the members when called, not when installed, so a test can still change pkg_ or
  // lookup_error_ before it starts a download.
  void install() {
    DownloadEnvironment env = defaultDownloadEnvironment();
    env.lookup = [this](bool) -> Result<hubOTAPackage> {
      if (!lookup_error_.empty()) return Error(lookup_error_);
      return pkg_;
    };
    env.working_dir = [this] { return dir_; };
    env.monotonic_seconds = [this] { return clock_.load(); };
    env.unix_now = [] { return int64_t{1765000000}; };
    env.sleep = [this](std::chrono::milliseconds pause) {
      // The worker calls this from its own thread while the test may read pauses_, hence the lock.
      // With hold_pauses_ the lock is kept for the 300 ms too, so pauses() would wait that long.
      std::lock_guard<std::mutex> lock(mu_);
      pauses_.push_back(pause.count());
      if (hold_pauses_) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    setDownloadEnvironmentForTesting(env);
  }

  // Waits (polling) until no worker runs.
  void waitIdle() {
    // Gives the worker about 10 seconds (1000 polls of 10 ms). A failed ASSERT here leaves only
    // this helper; the calling test carries on.
    for (int i = 0; i < 1000 && otaDownloadBusy(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(otaDownloadBusy());
  }
  std::vector<int64_t> pauses() {
    std::lock_guard<std::mutex> lock(mu_);
    return pauses_;
  }
  void write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // next line. It creates no folders, so a name under "cache/" needs that folder first.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) { return nb::testing::readFile(dir_ / name); }

  FakeHub server_;
  fs::path dir_;
  std::string bytes_;
  hubOTAPackage pkg_;
  std::string lookup_error_;
  std::atomic<double> clock_{1000.0};
  std::mutex mu_;
  std::vector<int64_t> pauses_;
  bool hold_pauses_ = false;
};

TEST_F(OTADownloadTest, DownloadsVerifiesAndMovesIntoPlace) {
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  const otaDownloadStatus s = otaStatusSnapshot();
  EXPECT_EQ(s.State, "done") << s.Error;
  EXPECT_EQ(s.Percent, 100);
  EXPECT_EQ(s.Received, static_cast<int64_t>(bytes_.size()));
  EXPECT_EQ(read(kName), bytes_);
  EXPECT_FALSE(fs::exists(dir_ / (std::string(kName) + ".part")));
  // The saved record must agree with the status in memory, because it is what a restarted process
  // loads.
  const Value persisted = Value::parse(read("cache/ota-download.json"));
  EXPECT_EQ(persisted["state"], "done");
  EXPECT_EQ(persisted["filename"], kName);
}

TEST_F(OTADownloadTest, ResumesByRangeAfterADroppedConnection) {
  // The first answer stops after bytes 0 to 49999. The second starts at 50000 and is cut after
  // another 50000, so the third asks from 100000 and gets the rest. Each failed attempt is
  // followed by a pause 2000 ms longer than the one before.
  server_.cutNextFileAnswers(2, 50000);
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  EXPECT_EQ(otaStatusSnapshot().State, "done") << otaStatusSnapshot().Error;
  EXPECT_EQ(read(kName), bytes_);
  const std::vector<std::string> seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1], "GET /dl/" + std::string(kName) + " HTTP/1.1 range=bytes=50000-");
  EXPECT_EQ(seen[2], "GET /dl/" + std::string(kName) + " HTTP/1.1 range=bytes=100000-");
  EXPECT_EQ(pauses(), (std::vector<int64_t>{2000, 4000}));
}

TEST_F(OTADownloadTest, ExistingPartFileIsResumedAndIgnoredRangeRestarts) {
  write(std::string(kName) + ".part", bytes_.substr(0, 10));
  // Without range support the server answers 200 with the whole file. The worker has to drop its
  // ten bytes first; appending would give 200010 bytes and a wrong digest.
  server_.setFile("/dl/" + std::string(kName), bytes_, /*ranges=*/false);
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  const otaDownloadStatus s = otaStatusSnapshot();
  EXPECT_EQ(s.State, "done");
  EXPECT_EQ(server_.requests().front(), "GET /dl/" + std::string(kName) + " HTTP/1.1 range=bytes=10-");
  EXPECT_EQ(read(kName), bytes_);
}

TEST_F(OTADownloadTest, FiveFailuresEndInErrorAfterGrowingPauses) {
  // Each answer sends its headers but no body, so no attempt makes progress. Five attempts leave
  // four pauses: there is none after the last failure.
  server_.cutNextFileAnswers(5, 0);
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  const otaDownloadStatus s = otaStatusSnapshot();
  EXPECT_EQ(s.State, "error");
  EXPECT_FALSE(s.Error.empty());
  EXPECT_EQ(pauses(), (std::vector<int64_t>{2000, 4000, 6000, 8000}));
}

TEST_F(OTADownloadTest, DigestMismatchKeepsThePartFile) {
  // Well formed but not the digest of the served bytes, so the transfer itself succeeds and only
  // the final check fails.
  pkg_.SHA256 = std::string(64, '0');
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  EXPECT_EQ(otaStatusSnapshot().State, "error");
  EXPECT_EQ(otaStatusSnapshot().Error, "SHA256 校验失败");
  EXPECT_TRUE(fs::exists(dir_ / (std::string(kName) + ".part")));
  EXPECT_FALSE(fs::exists(dir_ / kName));
  // The part file is complete: the next start checks it again without a request.
  const size_t asked = server_.requests().size();
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  EXPECT_EQ(otaStatusSnapshot().Error, "SHA256 校验失败");
  EXPECT_EQ(server_.requests().size(), asked);
}

TEST_F(OTADownloadTest, BodyLargerThanAnnouncedIsRefused) {
  // The server still sends 200000 bytes. The worker may delete the part file or keep it, but must
  // not have written more than the 1000 announced.
  pkg_.Size = 1000;
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  const otaDownloadStatus s = otaStatusSnapshot();
  EXPECT_EQ(s.State, "error");
  EXPECT_EQ(s.Error, "下载失败：文件大小超过声明");
  const fs::path part = dir_ / (std::string(kName) + ".part");
  EXPECT_TRUE(!fs::exists(part) || fs::file_size(part) <= 1000u);
}

TEST_F(OTADownloadTest, RedirectsAndPrivateAddressesAreNotFollowed) {
  server_.setAnswer("/moved", {302, "", {{"Location", server_.url("/dl/" + std::string(kName))}}});
  // Only the address changes; the file name still comes from the offer. The redirect target would
  // serve the right bytes, so following it would end in "done".
  pkg_.URL = server_.url("/moved");
  ASSERT_FALSE(StartOTADownload(false, false));
  waitIdle();
  EXPECT_EQ(otaStatusSnapshot().Error, "下载失败 HTTP 302");
  EXPECT_EQ(server_.requests().size(), 5u);  // five attempts, none followed the redirect
}

TEST_F(OTADownloadTest, StartRefusals) {
  // The lookup runs inside the start call, so its error comes back as the refusal and no worker is
  // left running.
  lookup_error_ = "当前型号暂无可用升级包";
  std::optional<StartRefusal> refused = StartOTADownload(false, false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "当前型号暂无可用升级包");
  EXPECT_FALSE(otaDownloadBusy());
  lookup_error_.clear();

  write(kName, "");  // present even when empty: the folder scan finds the name
  refused = StartOTADownload(false, false);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->package_exists);
  EXPECT_EQ(refused->message, "2.186.3 版本已存在");
  EXPECT_EQ(refused->filename, kName);
  EXPECT_EQ(refused->version, "2.186.3");

  write(std::string(kName) + ".part", "stale");
  // The second argument lets the start go ahead although the package exists. The five stale bytes
  // must not survive as a prefix, or the digest check would fail.
  ASSERT_FALSE(StartOTADownload(false, true));
  waitIdle();
  EXPECT_EQ(otaStatusSnapshot().State, "done");
  EXPECT_EQ(read(kName), bytes_);
}

TEST_F(OTADownloadTest, BusyCancelAndDismiss) {
  // Real pauses of 300 ms and five empty answers keep the worker alive for over a second, long
  // enough for the calls below to meet it while busy.
  hold_pauses_ = true;
  server_.cutNextFileAnswers(5, 0);
  ASSERT_FALSE(StartOTADownload(false, false));
  std::optional<StartRefusal> second = StartOTADownload(false, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message, "已有下载任务进行中");
  DismissOTADownloadStatus();  // busy: nothing changes
  EXPECT_EQ(otaStatusSnapshot().State, "running");
  CancelOTADownload();
  // Cancelling changes the status at once, although the worker may still be sitting in a pause.
  EXPECT_EQ(otaStatusSnapshot().State, "paused");
  EXPECT_EQ(otaStatusSnapshot().Error, "已取消");
  // Until the worker has noticed, a start is still refused.
  if (otaDownloadBusy()) {
    std::optional<StartRefusal> during = StartOTADownload(false, false);
    if (during) EXPECT_EQ(during->message, "已有下载任务进行中");
  }
  waitIdle();
  // The worker's own ending must not overwrite the cancelled state with "error".
  EXPECT_EQ(otaStatusSnapshot().State, "paused");
  CancelOTADownload();  // not running: only the stamp changes
  EXPECT_EQ(otaStatusSnapshot().State, "paused");
  DismissOTADownloadStatus();
  const otaDownloadStatus cleared = otaStatusSnapshot();
  EXPECT_EQ(cleared.State, "idle");
  EXPECT_EQ(cleared.Filename, "");
  EXPECT_EQ(cleared.Total, 0);
}

TEST_F(OTADownloadTest, RunningRecordReadAfterRestartIsPaused) {
  fs::create_directories(dir_ / "cache");
  write("cache/ota-download.json",
        R"({"state":"running","filename":"nimbora-2.186.3.zip","received":5,"total":9,)"
        R"("percent":55,"speed_bps":1,"updated_at":3})");
  // No worker survives a restart, so a saved "running" is loaded as "paused" with a hint to
  // continue. The progress is kept: 5 bytes received.
  loadPersistedOTAStatus();
  const otaDownloadStatus s = otaStatusSnapshot();
  EXPECT_EQ(s.State, "paused");
  EXPECT_EQ(s.Error, "进程重启后请继续下载");
  EXPECT_EQ(s.Received, 5);
  write("cache/ota-download.json", "{broken");
  loadPersistedOTAStatus();
  // An unparsable record is no failure for the caller, and the state still reads "paused".
  EXPECT_EQ(otaStatusSnapshot().State, "paused");
}

}  // namespace
}  // namespace nb::upgrade
