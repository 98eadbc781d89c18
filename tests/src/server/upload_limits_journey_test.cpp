// What the running site lets a request send before it reads the body: a member's upload gets
// the large limit and the spool, also when the member's session is only in the database (after
// a restart); guests' multipart bodies stay within the ordinary limit, in memory, and never
// take the spool room that members' uploads need. One member holds at most two uploads' worth
// of the spool, and bodies kept in memory have a budget of their own.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/src/platform/http/raw_connection.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using nb::http::testing::RawConnection;
using nb::http::testing::RawResponse;

constexpr size_t kMiB = 1024 * 1024;

bool succeeded(const Value& answer) { return answer.value("success", false); }

// A PDF of `size` bytes: the local driver knows it by its signature.
std::string pdf(size_t size) {
  std::string bytes = "%PDF-1.4\n";
  bytes.resize(size, 'p');
  return bytes;
}

// Waits, within a generous deadline, until `count` of the connections have been answered; the
// answers by connection. The deadline stays below the server's 30 s read timeout, which would
// end the bodies held meanwhile.
std::map<size_t, RawResponse> answersOf(std::vector<RawConnection>& connections, size_t count) {
  std::map<size_t, RawResponse> answered;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (answered.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < connections.size() && answered.size() < count; ++i) {
      if (answered.contains(i)) continue;
      auto got = connections[i].readResponses(1, std::chrono::milliseconds(5));
      if (!got.empty()) answered[i] = got.front();
    }
  }
  return answered;
}

bool busyEnvelope(const RawResponse& res) {
  Value envelope = Value::parse(res.body, nullptr, false);
  return res.status == 503 && !envelope.is_discarded() &&
         envelope.value("success", true) == false && envelope.value("error_code", 0) == 503;
}

// The most memory the process has held at once, in bytes.
uint64_t peakMemory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

class UploadLimits : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

// 64 connections from each of four forwarded clients hold a search form as large as the
// ordinary limit allows, half sent; the spool budget would be gone were they counted in it.
TEST_F(UploadLimits, GuestsHoldingLargeFormsLeaveRoomForAMembersUpload) {
  Browser member(port_);
  ASSERT_GT(registerMember(member, "spool_mira"), 0);
  const std::string opening =
      "--g\r\nContent-Disposition: form-data; name=\"q\"; filename=\"q.bin\"\r\n\r\n";
  std::vector<RawConnection> guests;
  for (int client = 1; client <= 4; ++client) {
    for (int i = 0; i < 64; ++i) {
      RawConnection guest(port_);
      ASSERT_TRUE(guest.send(
          "POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 203.0.113." +
          std::to_string(client) +
          "\r\nContent-Type: multipart/form-data; boundary=g\r\nContent-Length: 2097152\r\n\r\n" +
          opening + std::string(4096 - opening.size(), 'g')));
      guests.push_back(std::move(guest));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their heads are read

  HttpResult res = member.upload("/api/v1/attach/upload", "file", "harbour.pdf", pdf(120 * 1024));
  Value answer = parsed(res);
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(succeeded(answer)) << res.body;
  EXPECT_EQ(answer["data"].value("bytes", int64_t{0}), 120 * 1024) << res.body;
}

// A member opens 16 uploads at once, each declaring 32 MiB (16 of them are the whole spool
// budget) and sending 4 KiB: from 16 addresses of one IPv6 network, or from five IPv4
// addresses. Two are taken, the others told busy at once, and another member's upload goes
// through while the two are held.
TEST_F(UploadLimits, AMemberHoldingUploadsFromManyAddressesLeavesRoomForOthers) {
  constexpr size_t kConnections = 16;
  const std::string opening =
      "--g\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n\r\n";
  struct Case {
    std::string name;
    std::function<std::string(size_t)> address;
  };
  const std::vector<Case> cases = {
      {"hold6", [](size_t i) { return fmt::format("2001:db8:77:1::{:x}", i + 1); }},
      {"hold4", [](size_t i) { return "203.0.113." + std::to_string(i % 5 + 1); }},
  };
  Browser other(port_);
  ASSERT_GT(registerMember(other, "spool_other"), 0);
  for (const Case& c : cases) {
    Browser holder(port_);
    ASSERT_GT(registerMember(holder, "spool_" + c.name), 0);
    std::vector<RawConnection> uploads;
    for (size_t i = 0; i < kConnections; ++i) {
      RawConnection upload(port_);
      ASSERT_TRUE(upload.send(
          "POST /api/v1/attach/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " +
          c.address(i) + "\r\nCookie: nb_user_sid=" + holder.cookie("nb_user_sid") +
          "\r\nContent-Type: multipart/form-data; boundary=g\r\nContent-Length: " +
          std::to_string(32 * kMiB) + "\r\n\r\n" + opening +
          std::string(4096 - opening.size(), 'p')));
      uploads.push_back(std::move(upload));
    }
    auto refused = answersOf(uploads, kConnections - 2);
    EXPECT_EQ(refused.size(), kConnections - 2) << c.name << ": more than two uploads held";
    for (const auto& [i, res] : refused) EXPECT_TRUE(busyEnvelope(res)) << c.name << res.body;

    HttpResult res = other.upload("/api/v1/attach/upload", "file", c.name + ".pdf",
                                  pdf(120 * 1024));
    EXPECT_EQ(res.status, 200) << c.name << ": " << res.body;
    EXPECT_TRUE(succeeded(parsed(res))) << c.name << ": " << res.body;
  }
}

// 128 guests from eight addresses send 2 MiB forms, twice what the server keeps in memory at
// once: those beyond are told busy before their body is read, the others are served, and the
// server's memory grows by little more than the budget while it holds them all.
TEST_F(UploadLimits, GuestsBeyondTheMemoryBudgetAreToldBusyAndMemoryStaysWithinIt) {
  constexpr size_t kAddresses = 8;
  constexpr size_t kPerAddress = 16;
  constexpr size_t kForm = 2 * kMiB;
  constexpr size_t kBudget = 128 * kMiB;
  constexpr size_t kTaken = kBudget / kForm;
  const uint64_t peak_before = peakMemory(server_.pid());
  ASSERT_GT(peak_before, 0u);

  std::vector<RawConnection> guests;
  for (size_t i = 0; i < kAddresses * kPerAddress; ++i) {
    RawConnection guest(port_);
    ASSERT_TRUE(guest.send(
        "POST /api/v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 198.51.100." +
        std::to_string(i % kAddresses + 1) +
        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(kForm) + "\r\n\r\nq="));
    guests.push_back(std::move(guest));
  }
  auto refused = answersOf(guests, guests.size() - kTaken);
  ASSERT_EQ(refused.size(), guests.size() - kTaken) << "guests beyond the budget were taken";
  for (const auto& [i, res] : refused) EXPECT_TRUE(busyEnvelope(res)) << res.body;

  // Every form but its last byte, so that all are held at once; then the last bytes.
  const std::string most(kForm - 3, 'q');
  for (size_t i = 0; i < guests.size(); ++i) {
    if (refused.contains(i)) continue;
    ASSERT_TRUE(guests[i].send(most)) << i;
  }
  size_t served = 0;
  for (size_t i = 0; i < guests.size(); ++i) {
    if (refused.contains(i)) continue;
    ASSERT_TRUE(guests[i].send("q")) << i;
    auto answers = guests[i].readResponses(1, std::chrono::seconds(30));
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].status, 200) << answers[0].body.substr(0, 200);
    served += answers[0].status == 200 ? 1 : 0;
  }
  EXPECT_EQ(served, kTaken);
  const uint64_t grown = peakMemory(server_.pid()) - peak_before;
  std::cerr << "the server's peak memory grew by " << grown / kMiB << " MiB\n";
  EXPECT_LT(grown, kBudget + 32 * kMiB);
}

// After a restart the session memory is empty: the member's first upload is as large as
// before, without a page load to bring the session back first. A guest, with or without a
// session cookie, stays within the ordinary limit and is told so in the API's envelope.
TEST_F(UploadLimits, AfterARestartAMembersLargeUploadIsTakenAtOnce) {
  Browser member(port_);
  ASSERT_GT(registerMember(member, "restart_ivo"), 0);
  stop();
  ASSERT_NO_FATAL_FAILURE(start());

  HttpResult res = member.upload("/api/v1/attach/upload", "file", "chart.pdf", pdf(3 * kMiB));
  Value answer = parsed(res);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(succeeded(answer)) << res.body;
  EXPECT_EQ(answer["data"].value("bytes", int64_t{0}), int64_t{3 * kMiB}) << res.body;

  Browser guest(port_), forged(port_);
  forged.setCookie("nb_user_sid", std::string(64, 'a'));
  for (Browser* who : {&guest, &forged}) {
    HttpResult refused = who->upload("/api/v1/attach/upload", "file", "chart.pdf", pdf(3 * kMiB));
    EXPECT_EQ(refused.status, 413) << refused.body;
    EXPECT_NE(refused.header("Content-Type").find("application/json"), std::string::npos);
    Value envelope = parsed(refused);
    EXPECT_EQ(envelope.value("success", true), false) << refused.body;
    EXPECT_EQ(envelope.value("error_code", 0), 413) << refused.body;
    EXPECT_EQ(envelope.value("message", ""), "The request is too large.") << refused.body;
  }
  HttpResult page = guest.postForm("/login", {{"note", std::string(3 * kMiB, 'n')}});
  EXPECT_EQ(page.status, 413);
  EXPECT_EQ(page.body, "413 request entity too large");
}

}  // namespace
}  // namespace nb::journey
