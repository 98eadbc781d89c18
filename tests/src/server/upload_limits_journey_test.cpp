// What the running site lets a request send before it reads the body: a member's upload gets
// the large limit and the spool, also when the member's session is only in the database (after
// a restart); guests' multipart bodies stay within the ordinary limit, in memory, and never
// take the spool room that members' uploads need. Bodies hold the budgets for what they have
// sent, not for what they declare, and a body that stops coming is answered 408, while one
// that pauses for a while and comes on is taken.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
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

// 128 guests from eight addresses send 2 MiB forms, twice what the server keeps in memory at
// once, all but the last byte each: those whose bytes go beyond the budget are told busy, the
// others are served once they finish, and the server's memory grows by not much more than the
// budget while it holds them all.
TEST_F(UploadLimits, GuestsBeyondTheMemoryBudgetAreToldBusyAndMemoryStaysWithinIt) {
  constexpr size_t kAddresses = 8;
  constexpr size_t kPerAddress = 16;
  constexpr size_t kForm = 2 * kMiB;
  constexpr size_t kBudget = 128 * kMiB;
  const uint64_t peak_before = peakMemory(server_.pid());
  ASSERT_GT(peak_before, 0u);

  std::vector<RawConnection> guests;
  const std::string most(kForm - 3, 'q');
  for (size_t i = 0; i < kAddresses * kPerAddress; ++i) {
    RawConnection guest(port_);
    guest.send("POST /api/v1/session HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 198.51.100." +
               std::to_string(i % kAddresses + 1) +
               "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(kForm) + "\r\n\r\nq=" + most);
    guests.push_back(std::move(guest));
  }
  // Every guest has sent all but its last byte; those beyond the budget are answered: at least
  // half of them, and no more once a round of looking finds no new answer.
  const size_t beyond = guests.size() - kBudget / kForm;
  std::map<size_t, RawResponse> refused;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    const size_t before = refused.size();
    for (size_t i = 0; i < guests.size(); ++i) {
      if (refused.contains(i)) continue;
      auto got = guests[i].readResponses(1, std::chrono::milliseconds(5));
      if (!got.empty()) refused[i] = got.front();
    }
    if (refused.size() >= beyond && refused.size() == before) break;
  }
  EXPECT_GE(refused.size(), beyond) << "more than the budget was taken";
  for (const auto& [i, res] : refused) EXPECT_TRUE(busyEnvelope(res)) << res.body;

  size_t served = 0;
  for (size_t i = 0; i < guests.size(); ++i) {
    if (refused.contains(i)) continue;
    ASSERT_TRUE(guests[i].send("q")) << i;
    auto answers = guests[i].readResponses(1, std::chrono::seconds(30));
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].status, 200) << answers[0].body.substr(0, 200);
    served += answers[0].status == 200 ? 1 : 0;
  }
  EXPECT_GE(served, 32u) << "three quarters of the budget go to clients that hold bodies";
  const uint64_t grown = peakMemory(server_.pid()) - peak_before;
  std::cerr << "the server's peak memory grew by " << grown / kMiB << " MiB\n";
  // Besides the budget: the allocator's slack (one arena per I/O thread keeps what it freed),
  // which now includes the pages that bodies refused part-way had filled.
  EXPECT_LT(grown, kBudget + 96 * kMiB);
}

// Eleven members (signed in through session rows of their own), each from two addresses (an
// IPv4 address and an IPv6 network), open the two largest uploads the settings allow, more
// than the whole spool budget, and trickle a few KiB into each: they hold what they have sent,
// not what they declare, and another member's upload goes through meanwhile.
TEST_F(UploadLimits, MembersTricklingTheLargestUploadsLeaveRoomForAnothersUpload) {
  constexpr size_t kHolders = 11;
  constexpr uint64_t kLargest = 512 * kMiB / kHolders;  // eleven of them fill the spool
  exec("UPDATE nb_settings SET v = '" + std::to_string(kLargest - kMiB) +
       "' WHERE k = 'local_media_max_bytes'");
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string opening =
      "--g\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.pdf\"\r\n\r\n";
  std::vector<RawConnection> uploads;
  for (size_t holder = 0; holder < kHolders; ++holder) {
    const std::string name = "trickle_" + std::to_string(holder);
    const std::string sid = fmt::format("{:064x}", 0x7e1c000 + holder);
    exec("INSERT INTO nb_users (username, email, password, display_name, profile_slug, status, "
         "created_at) VALUES ('" + name + "', '', 'x', '" + name + "', '" + name + "', 1, 1)");
    exec("INSERT INTO nb_sessions (kind, user_id, token, username, expire_at) SELECT 'user', "
         "id, SHA2('" + sid + "', 256), username, UNIX_TIMESTAMP() + 3600 FROM nb_users "
         "WHERE username = '" + name + "'");
    const std::string addresses[] = {"203.0.113." + std::to_string(holder + 1),
                                     fmt::format("2001:db8:77:{:x}::1", holder + 1)};
    for (const std::string& address : addresses) {
      RawConnection upload(port_);
      ASSERT_TRUE(upload.send(
          "POST /api/v1/attach/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: " +
          address + "\r\nCookie: nb_user_sid=" + sid +
          "\r\nContent-Type: multipart/form-data; boundary=g\r\nContent-Length: " +
          std::to_string(kLargest) + "\r\n\r\n" + opening +
          std::string(3000 - opening.size(), 'p')));
      uploads.push_back(std::move(upload));
    }
  }
  for (RawConnection& upload : uploads) ASSERT_TRUE(upload.send(std::string(1024, 'p')));

  Browser other(port_);
  ASSERT_GT(registerMember(other, "trickle_other"), 0);
  HttpResult res = other.upload("/api/v1/attach/upload", "file", "harbour.pdf", pdf(120 * 1024));
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(succeeded(parsed(res))) << res.body;
  for (size_t i = 0; i < uploads.size(); ++i) {
    auto answered = uploads[i].readResponses(1, std::chrono::milliseconds(5));
    for (const RawResponse& early : answered) {
      EXPECT_EQ(early.status, 408) << i << ": a trickling upload was refused: " << early.body;
    }
  }
}

// 64 guests from four forwarded clients send only request heads that declare a 2 MiB body,
// even on a page that takes none: they hold nothing, and a member comments, signs in again
// and uploads meanwhile.
TEST_F(UploadLimits, GuestsDeclaringLargeBodiesAndSendingNothingBlockNobody) {
  Browser member(port_);
  ASSERT_GT(registerMember(member, "idle_wren"), 0);
  Value post = member.api("/api/v1/post", {{"title", "Tide tables for the week"},
                                          {"body", "High water at noon."},
                                          {"board_id", "1"},
                                          {"post_type", "text"}});
  ASSERT_TRUE(succeeded(post)) << post.dump();
  const std::string post_id = std::to_string(post["data"].value("id", int64_t{0}));

  std::vector<RawConnection> guests;
  const std::string paths[] = {"/latest", "/api/v1/comment", "/login", "/api/v1/search"};
  for (int client = 1; client <= 4; ++client) {
    for (int i = 0; i < 16; ++i) {
      RawConnection guest(port_);
      ASSERT_TRUE(guest.send(
          (i % 4 == 0 ? "GET " : "POST ") + paths[i % 4] +
          " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 198.51.100." +
          std::to_string(client) +
          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 2097152\r\n\r\n"));
      guests.push_back(std::move(guest));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // their heads are read

  Value comment = member.api("/api/v1/comment", {{"post_id", post_id},
                                                 {"parent_id", "0"},
                                                 {"body", "Thanks, very useful."}});
  EXPECT_TRUE(succeeded(comment)) << comment.dump();
  ASSERT_TRUE(succeeded(member.api("/api/v1/logout", {{"kind", "user"}})));
  std::vector<std::pair<std::string, std::string>> login = member.solvedCaptcha();
  login.insert(login.end(), {{"username", "idle_wren"}, {"password", "member-pass-1"}});
  Value signed_in = member.api("/api/v1/login", login, false);
  EXPECT_TRUE(succeeded(signed_in)) << signed_in.dump();
  member.session();
  HttpResult upload = member.upload("/api/v1/attach/upload", "file", "tides.pdf", pdf(64 * 1024));
  EXPECT_EQ(upload.status, 200) << upload.body;
  EXPECT_TRUE(succeeded(parsed(upload))) << upload.body;
  for (size_t i = 0; i < guests.size(); ++i) {
    for (const RawResponse& early : guests[i].readResponses(1, std::chrono::milliseconds(5))) {
      EXPECT_EQ(early.status, 408) << i << ": " << early.body;
    }
  }
}

// Sends one byte to each connection that has no answer yet, about every second, and keeps
// their answers, until stopped.
class Trickler {
 public:
  explicit Trickler(std::vector<RawConnection>& connections)
      : connections_(connections), answers_(connections.size()), thread_([this] { run(); }) {}
  ~Trickler() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::optional<RawResponse>>& answers() const { return answers_; }

 private:
  void run() {
    while (!stopping_) {
      for (size_t i = 0; i < connections_.size() && !stopping_; ++i) {
        if (answers_[i]) continue;
        auto got = connections_[i].readResponses(1, std::chrono::milliseconds(5));
        if (!got.empty()) {
          answers_[i] = got.front();
        } else {
          connections_[i].send("q");
        }
      }
      for (int tick = 0; tick < 10 && !stopping_; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }

  std::vector<RawConnection>& connections_;
  std::vector<std::optional<RawResponse>> answers_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers once the request is served, trying again while the site is busy, for at most 20 s.
template <typename Request>
HttpResult servedWithin20s(Request request) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  HttpResult res = request();
  while (res.status != 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    res = request();
  }
  return res;
}

// 64 guests from 64 networks send 2 MiB forms to the search, all but a few bytes at once, and
// then a byte every second: together they hold every byte the server keeps in memory for
// bodies. Whatever came first buys them no time: within the body window (shortened here) they
// are answered 408 and give the memory back, and a member's comment and sign-in, told busy
// meanwhile, go through.
TEST_F(UploadLimits, BodiesThatStopMovingAfterABurstAreCutAndMembersGetThrough) {
  stop();
  ::setenv("NIMBORA_TEST_BODY_WINDOW_SEC", "2", 1);
  start();
  ::unsetenv("NIMBORA_TEST_BODY_WINDOW_SEC");
  ASSERT_FALSE(HasFatalFailure());
  Browser member(port_);
  ASSERT_GT(registerMember(member, "steady_ines"), 0);
  Value post = member.api("/api/v1/post", {{"title", "Harbour works this week"},
                                          {"body", "The quay closes on Friday."},
                                          {"board_id", "1"},
                                          {"post_type", "text"}});
  ASSERT_TRUE(succeeded(post)) << post.dump();
  const std::string post_id = std::to_string(post["data"].value("id", int64_t{0}));
  const std::string csrf = member.session().value("csrf", "");

  constexpr size_t kForm = 2 * kMiB;
  const std::string most(kForm - 66, 'q');  // 64 bytes short
  std::vector<RawConnection> guests;
  for (int network = 1; network <= 64; ++network) {
    RawConnection guest(port_);
    ASSERT_TRUE(guest.send(
        "POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 198.18." +
        std::to_string(network) + ".1\r\nContent-Type: application/x-www-form-urlencoded"
        "\r\nContent-Length: " + std::to_string(kForm) + "\r\n\r\nq=" + most));
    guests.push_back(std::move(guest));
  }
  Trickler trickler(guests);

  HttpResult comment = servedWithin20s([&] {
    return member.postForm("/api/v1/comment", {{"post_id", post_id},
                                               {"parent_id", "0"},
                                               {"body", "Noted, thank you."},
                                               {"_csrf", csrf}});
  });
  EXPECT_EQ(comment.status, 200) << comment.body;
  EXPECT_TRUE(succeeded(parsed(comment))) << comment.body;
  HttpResult logout = servedWithin20s([&] {
    return member.postForm("/api/v1/logout", {{"kind", "user"}, {"_csrf", csrf}});
  });
  ASSERT_TRUE(succeeded(parsed(logout))) << logout.body;
  HttpResult login = servedWithin20s([&] {
    std::vector<std::pair<std::string, std::string>> fields = member.solvedCaptcha();
    fields.insert(fields.end(), {{"username", "steady_ines"}, {"password", "member-pass-1"}});
    return member.postForm("/api/v1/login", fields);
  });
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_TRUE(succeeded(parsed(login))) << login.body;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto allAnswered = [&] {
    for (const auto& answer : trickler.answers()) {
      if (!answer) return false;
    }
    return true;
  };
  while (!allAnswered() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  trickler.stop();
  for (size_t i = 0; i < guests.size(); ++i) {
    const auto& answer = trickler.answers()[i];
    ASSERT_TRUE(answer.has_value()) << "guest " << i << " still holds its body";
    EXPECT_TRUE(answer->status == 408 || busyEnvelope(*answer)) << i << ": " << answer->body;
  }
}

// A body that sends nothing after its head is answered 408 once its body window (shortened
// here) has passed, in the API's envelope on /api/ paths and as plain text elsewhere, and its
// connection is closed; the same client is served at once after.
TEST_F(UploadLimits, AnIdleBodyIsAnswered408AndClosed) {
  stop();
  ::setenv("NIMBORA_TEST_BODY_WINDOW_SEC", "1", 1);
  start();
  ::unsetenv("NIMBORA_TEST_BODY_WINDOW_SEC");
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    std::string path;
    bool envelope;
  };
  for (const Case& c : {Case{"/api/v1/comment", true}, Case{"/login", false}}) {
    RawConnection idle(port_);
    ASSERT_TRUE(idle.send("POST " + c.path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nContent-Length: 4096\r\n\r\n"));
    auto answers = idle.readResponses(1, std::chrono::seconds(10));  // a third of the read timeout
    ASSERT_EQ(answers.size(), 1u) << c.path;
    EXPECT_EQ(answers[0].status, 408) << c.path;
    if (c.envelope) {
      Value envelope = Value::parse(answers[0].body, nullptr, false);
      ASSERT_FALSE(envelope.is_discarded()) << answers[0].body;
      EXPECT_EQ(envelope.value("success", true), false) << answers[0].body;
      EXPECT_EQ(envelope.value("error_code", 0), 408) << answers[0].body;
      EXPECT_EQ(envelope.value("message", ""),
                "The request took too long to arrive, please try again.") << answers[0].body;
    } else {
      EXPECT_EQ(answers[0].body, "408 request timeout");
    }
    EXPECT_TRUE(idle.waitForClose(std::chrono::seconds(5))) << c.path;
  }
  Browser guest(port_);
  EXPECT_EQ(guest.get("/latest").status, 200);
}

// A chunked body whose framing runs on longer than a head may be is refused with 400 in the
// form its request asks for, as a 408 or 413 is: the API's envelope in the request's language
// on /api/ paths, plain text elsewhere.
TEST_F(UploadLimits, OverlongChunkFramingIsRefusedInTheRequestsForm) {
  struct Case {
    std::string target;
    std::string message;  // "": plain text
  };
  for (const Case& c : {Case{"/api/v1/comment", "The request body could not be read; please try again."},
                        Case{"/api/v1/comment?lang=zh-cn", "请求内容无法读取，请重试"},
                        Case{"/login", ""}}) {
    RawConnection client(port_);
    ASSERT_TRUE(client.send("POST " + c.target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked"
                            "\r\n\r\n1;ext="));
    const std::string filler(64 * 1024, 'e');
    for (int i = 0; i < 8 && client.send(filler); ++i) {
    }
    auto answers = client.readResponses(1, std::chrono::seconds(10));
    ASSERT_EQ(answers.size(), 1u) << c.target;
    EXPECT_EQ(answers[0].status, 400) << c.target;
    if (c.message.empty()) {
      EXPECT_EQ(answers[0].body, "400 bad request");
      continue;
    }
    Value envelope = Value::parse(answers[0].body, nullptr, false);
    EXPECT_EQ(envelope.value("success", true), false) << answers[0].body;
    EXPECT_EQ(envelope.value("error_code", 0), 400) << answers[0].body;
    EXPECT_EQ(envelope.value("message", ""), c.message) << answers[0].body;
  }
}

// A phone link that stops for ten seconds in the middle of a member's upload (a tunnel, a lift)
// loses nothing with the site's own settings: the body's floor is measured over a window three
// times as long as the pause.
TEST_F(UploadLimits, AnUploadThatPausesTenSecondsIsTaken) {
  Browser member(port_);
  ASSERT_GT(registerMember(member, "tunnel_ines"), 0);
  const std::string csrf = member.session().value("csrf", "");
  const std::string boundary = "tunnelboundary";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"plan.pdf\""
                           "\r\nContent-Type: application/pdf\r\n\r\n" + pdf(512 * 1024) +
                           "\r\n--" + boundary + "--\r\n";
  RawConnection phone(port_);
  ASSERT_TRUE(phone.send("POST /api/v1/attach/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: "
                         "nb_user_sid=" + member.cookie("nb_user_sid") + "\r\nX-CSRF-Token: " +
                         csrf + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  constexpr size_t kPiece = 32 * 1024;
  for (size_t sent = 0; sent < body.size(); sent += kPiece) {
    ASSERT_TRUE(phone.send(std::string_view(body).substr(sent, kPiece))) << sent;
    // 640 KiB/s, with a ten-second stop half-way.
    const bool halfway = sent < body.size() / 2 && sent + kPiece >= body.size() / 2;
    std::this_thread::sleep_for(halfway ? std::chrono::milliseconds(10000)
                                        : std::chrono::milliseconds(50));
  }
  auto answers = phone.readResponses(1, std::chrono::seconds(20));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200) << answers[0].body;
  Value answer = Value::parse(answers[0].body, nullptr, false);
  EXPECT_TRUE(succeeded(answer)) << answers[0].body;
  EXPECT_EQ(answer["data"].value("bytes", int64_t{0}), int64_t{512 * 1024}) << answers[0].body;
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
