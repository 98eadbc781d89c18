// What the running site lets a request send before it reads the body: a member's upload gets
// the large limit and the spool, also when the member's session is only in the database (after
// a restart); guests' multipart bodies stay within the ordinary limit, in memory, and never
// take the spool room that members' uploads need.
#include <string>
#include <vector>

#include "tests/src/platform/http/raw_connection.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using nb::http::testing::RawConnection;

constexpr size_t kMiB = 1024 * 1024;

bool succeeded(const Value& answer) { return answer.value("success", false); }

// A PDF of `size` bytes: the local driver knows it by its signature.
std::string pdf(size_t size) {
  std::string bytes = "%PDF-1.4\n";
  bytes.resize(size, 'p');
  return bytes;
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
