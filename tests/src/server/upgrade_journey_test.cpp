// The software-upgrade screen through the real server: the console shows the hub's offer,
// starts the download, survives a dropped connection (the part file is resumed by range),
// verifies the digest, lists and deletes the package; the endpoints' guards; a malformed hub
// answer shown as unavailable.
#include <cstdlib>
#include <thread>

#include "platform/crypto/hash.h"
#include "tests/src/server/running_site.h"
#include "tests/support/fake_hub.h"

namespace nb::journey {
namespace {

using nb::testing::FakeHub;

// The number in this name must match "latest" in offer(). The same name serves as the hub path, as
// the file in the site's folder and as the expected entry in the package list.
constexpr const char* kPackage = "nimbora-2.186.3.zip";

// Runs the site against a fake hub held by the fixture. The hub's answers are set before the
// server starts, and a test may replace them while it runs.
class UpgradeJourney : public RunningSite {
 protected:
  void SetUp() override {
    RunningSite::SetUp();
    // The letters repeat every 26 bytes (A, H, O, V, C, ...), so a resume at the wrong place
    // shows: byte 100000 is C, since 100000 % 26 is 4, while byte 0 is A.
    for (int i = 0; i < 300000; ++i) package_.push_back(static_cast<char>('A' + i * 7 % 26));
    hub_.setFile("/dl/" + std::string(kPackage), package_);
    offer();
    hub_.setAnswer("/api/v1/notices",
                   {200, R"({"success":true,"message":"","data":{"list":[{"title":"<b>Maintenance</b>"}],"total":1}})"});
    ::setenv("NIMBORA_TEST_HUB_URL", hub_.url("").c_str(), 1);
    ::setenv("NIMBORA_TEST_PLAIN_HTTP_DOWNLOADS", "1", 1);
    // The variables must be set before this call, as a process receives its environment at launch.
    // They are removed afterwards so that later tests in this process do not see them.
    start();
    ::unsetenv("NIMBORA_TEST_HUB_URL");
    ::unsetenv("NIMBORA_TEST_PLAIN_HTTP_DOWNLOADS");
  }

  // The digest and size are computed from package_, so it must be filled first. Calling this again
  // puts the good offer back after a test has replaced it.
  void offer() {
    Value data = {{"latest", "2.186.3"},
                  {"has_update", true},
                  {"package_url", hub_.url("/dl/" + std::string(kPackage))},
                  {"package_sha256", crypto::sha256Hex(package_)},
                  {"package_size", package_.size()}};
    hub_.setAnswer("/api/v1/version",
                   {200, Value({{"success", true}, {"message", ""}, {"data", data}}).dump()});
  }

  // An empty token leaves the _csrf field out altogether, which lets a test tell a missing token
  // from a wrong one.
  Value post(Browser& op, const std::string& path, const std::string& token,
             std::vector<std::pair<std::string, std::string>> fields = {}) {
    if (!token.empty()) fields.emplace_back("_csrf", token);
    return parsed(op.postForm(path, fields));
  }

  // Polls the status until the download is no longer running.
  Value waitForDownload(Browser& op) {
    Value status;
    // Waits about 30 seconds at most (300 polls, 100 ms apart). On timeout the last status still
    // says "running", so the caller's check fails instead of hanging.
    for (int i = 0; i < 300; ++i) {
      status = parsed(op.get("/admin/ota-download-status"))["data"]["status"];
      if (status.value("state", "") != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return status;
  }

  // googletest builds a new fixture for each test, so recorded requests and replaced answers do
  // not carry over.
  FakeHub hub_;
  std::string package_;
};

// The steps depend on their order: the file left by the download is listed, verified, found in the
// way of a second download, and only then deleted.
TEST_F(UpgradeJourney, OfferDownloadResumeVerifyListDelete) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());

  HttpResult page = op.get("/admin/software-upgrade");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("data-ota-page"), std::string::npos);

  Value version = parsed(op.get("/admin/version-check?fresh=1"));
  EXPECT_EQ(version["data"]["latest"], "2.186.3") << version.dump();
  HttpResult notices = op.get("/admin/notices-proxy");
  // Searches the raw body, because parsing the JSON would turn the escapes back into a plain tag.
  EXPECT_NE(notices.body.find("\\u003cb\\u003eMaintenance"), std::string::npos) << notices.body;

  // Must be set before the download starts. One answer is cut, so the next connection can deliver
  // the remaining 200000 of 300000 bytes.
  hub_.cutNextFileAnswers(1, 100000);  // the first connection drops after 100000 bytes
  Value started = post(op, "/admin/ota-download", token);
  ASSERT_EQ(started.value("success", false), true) << started.dump();
  EXPECT_EQ(started["data"]["status"]["filename"], kPackage);

  Value status = waitForDownload(op);
  EXPECT_EQ(status["state"], "done") << status.dump();
  EXPECT_EQ(status["received"], package_.size());
  EXPECT_EQ(nb::testing::readFile(dir_ / kPackage), package_);
  // Equal bytes alone would also pass if the download had begun again from zero; only a request
  // with this range proves that it resumed.
  bool resumed = false;
  for (const std::string& line : hub_.requests()) {
    resumed |= line.find("range=bytes=100000-") != std::string::npos;
  }
  EXPECT_TRUE(resumed);

  Value listed = parsed(op.get("/admin/ota-list"));
  ASSERT_EQ(listed["data"]["files"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["data"]["files"][0]["filename"], kPackage);
  EXPECT_EQ(listed["data"]["root"], dir_.string());

  Value verified = post(op, "/admin/ota-verify", token,
                        {{"filename", kPackage}, {"sha256", crypto::sha256Hex(package_)}});
  EXPECT_EQ(verified["data"]["ok"], true) << verified.dump();
  Value escape = post(op, "/admin/ota-verify", token, {{"filename", "../../etc/passwd"}});
  EXPECT_EQ(escape["error_code"], 400);

  // The finished package is still on disk, so the answer is a conflict asking about overwriting.
  Value again = post(op, "/admin/ota-download", token);
  EXPECT_EQ(again["error_code"], 409) << again.dump();
  EXPECT_EQ(again["data"]["need_overwrite"], true);
  EXPECT_EQ(again["data"]["version"], "2.186.3");

  Value deleted = post(op, "/admin/ota-delete", token, {{"filename", kPackage}});
  EXPECT_EQ(deleted.value("success", false), true) << deleted.dump();
  EXPECT_FALSE(fs::exists(dir_ / kPackage));

  Value dismissed = post(op, "/admin/ota-download-dismiss", token);
  EXPECT_EQ(dismissed["data"]["status"]["state"], "idle");
}

TEST_F(UpgradeJourney, GuardsAndUntrustedHubAnswers) {
  Browser stranger(port_);
  EXPECT_EQ(parsed(stranger.get("/admin/ota-download-status"))["error_code"], 401);

  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(op.get("/admin/ota-download").status, 405);
  // First no token, then a wrong one: both must give 403.
  EXPECT_EQ(post(op, "/admin/ota-download", "")["error_code"], 403);
  EXPECT_EQ(post(op, "/admin/schema-migrate", "wrong")["error_code"], 403);
  EXPECT_EQ(parsed(op.get("/admin/version-dismiss?type=version&v=2.186.3"))["error_code"], 403);
  // Still idle and with no file on disk, so the refused requests above started no download.
  EXPECT_EQ(parsed(op.get("/admin/ota-download-status"))["data"]["status"]["state"], "idle");
  EXPECT_FALSE(fs::exists(dir_ / kPackage));

  // A malformed hub answer: the console shows "unavailable" data, never a server error.
  hub_.setAnswer("/api/v1/version", {200, "<html>oops</html>"});
  Value version = parsed(op.get("/admin/version-check?fresh=1"));
  EXPECT_EQ(version.value("success", false), true);
  EXPECT_EQ(version["data"]["has_update"], false);
  EXPECT_EQ(version["data"]["latest"], "");
  Value refused = post(op, "/admin/ota-download", token);
  EXPECT_EQ(refused["error_code"], 400);
  EXPECT_EQ(refused["message"], "版本接口响应无效");

  // An offer that points at a private address is refused before anything is fetched.
  hub_.setAnswer("/api/v1/version",
                 {200, Value({{"success", true},
                              {"data", {{"package_url", "http://10.0.0.7/" + std::string(kPackage)},
                                        {"package_sha256", std::string(64, 'a')}}}})
                           .dump()});
  refused = post(op, "/admin/ota-download", token);
  // Checking the message, not just a failure, ties the refusal to the address; the digest has the
  // usual 64 hex digits.
  EXPECT_EQ(refused["message"], "升级包下载地址无效（须为公网 http/https，禁止内网地址）");

  Value schema = parsed(op.get("/admin/schema-status"));
  EXPECT_EQ(schema.value("success", false), true) << schema.dump();
  Value migrated = post(op, "/admin/schema-migrate", token);
  EXPECT_EQ(migrated.value("success", false), true) << migrated.dump();

  // The same GET address was refused above without a token; here the token travels in a header.
  Value dismissed = parsed(op.request("GET", "/admin/version-dismiss?type=snooze",
                                      {{"X-CSRF-Token", token}}));
  EXPECT_EQ(dismissed["message"], "ok");
  // The hub still holds the private-address offer, so the good one must return before checking
  // that the snooze suppresses its prompt.
  offer();
  version = parsed(op.get("/admin/version-check?fresh=1"));
  EXPECT_EQ(version["data"]["suppress_prompt"], true) << version.dump();
}

}  // namespace
}  // namespace nb::journey
