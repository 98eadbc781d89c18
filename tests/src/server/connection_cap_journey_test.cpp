// A site started with few open files has a low connection cap. Many keep-alive clients at once,
// from several addresses, each asking for a few pages or API calls in turn: every request gets
// a whole answer, its page or one of the site's busy answers with Retry-After (at the door: 503
// on a closing connection, the JSON envelope on /api/ paths; on a loaded machine a route that
// got no database connection in time answers as in a database outage), and no connection is
// closed with a request unanswered, save a keep-alive the site closed between requests as the
// next one was on its way: that request, asked again on a new connection as a browser asks a
// GET again, is answered too. The site serves normally right after.
// Unfinished request heads from a handful of networks that fill the table, reopened as soon as
// they are closed, lock nobody out: a member's comment and a guest's page are answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

constexpr rlim_t kServerOpenFiles = 256;
constexpr int kClients = 600;
constexpr int kAddresses = 10;  // 127.0.0.2 to 127.0.0.11
// The one proxy the site trusts (connectFrom's 127.0.0.12); every other loopback address, the
// visitors' 127.0.0.1 too, is a client network of its own.
constexpr int kProxy = 10;
constexpr int kRequestsPerClient = 3;
// A bound on a loaded machine, not a speed goal: every request is answered or refused within
// seconds of reaching the server.
constexpr auto kJourneyTime = std::chrono::seconds(180);

// One keep-alive client: sends its next request once the last one is answered.
struct Client {
  int fd = -1;
  int address = 0;  // connectFrom's index
  std::string path;
  int port = 0;
  int answered = 0;
  int asked_again = 0;  // the request last asked again on a new connection (its number - 1)
  std::string received;
  bool done = false;
  std::string fault;  // empty: every request it sent was answered
};

// A header field's value in a response head, "" when absent.
std::string field(const std::string& head, const std::string& name) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (head.size() - at > name.size() && strncasecmp(head.c_str() + at, name.c_str(),
                                                      name.size()) == 0 &&
        head[at + name.size()] == ':') {
      const size_t start = head.find_first_not_of(' ', at + name.size() + 1);
      return head.substr(start, head.find("\r\n", start) - start);
    }
  }
  return "";
}

// A connection from 127.0.0.(2 + address_index).
int connectFrom(int address_index, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + address_index);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendRequest(Client& client) {
  const std::string request =
      "GET " + client.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
  return ::send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
}

void finish(Client& client, std::string fault = "") {
  client.done = true;
  client.fault = std::move(fault);
  ::close(client.fd);
  client.fd = -1;
}

struct Tally {
  int served = 0;
  int busy = 0;  // told at the door: the table or the queue had no room
  int busy_envelopes = 0;
  int busy_api_plain = 0;  // API calls refused before their request line could be read
  int database_busy = 0;   // told by the route: no database connection came in time
  int retried = 0;  // asked again on a new connection: the keep-alive closed as it was sent
};

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// The JSON envelope of an answer's body; an empty object when the body is not one.
Value envelopeOf(const std::string& body) {
  Value envelope = Value::parse(body, nullptr, false);
  return envelope.is_object() ? envelope : Value::object();
}

bool isEnvelopeOf(const std::string& body, int error_code) {
  Value envelope = envelopeOf(body);
  return envelope.value("success", true) == false && envelope.value("error_code", 0) == error_code;
}

// The site's busy page in its default language; a request whose line had not arrived is told in
// the server's own words.
constexpr std::string_view kBusyPage =
    "503 Service unavailable: the server is busy, please try again in a moment.";

// Told busy before reaching a route (no room in the table or the queue): 503 with Retry-After
// on a closing connection, the JSON envelope on /api/ paths, the plain text elsewhere or when
// the request line had not arrived yet. Empty when it is; otherwise what is wrong with it.
std::string busyAtTheDoorFault(const Answer& answer, bool api, Tally& tally) {
  if (field(answer.head, "Connection") != "close") return "a busy answer that keeps the connection";
  const bool is_envelope = isEnvelopeOf(answer.body, 503);
  if (is_envelope && api) {
    ++tally.busy_envelopes;
  } else if (answer.body != kBusyPage && answer.body != "503 service unavailable") {
    return "busy answer:\n" + answer.body;
  } else if (api) {
    ++tally.busy_api_plain;
  }
  ++tally.busy;
  return "";
}

// A route that got no database connection in time (a loaded machine, every connection busy)
// says so as the site does when its database is out of reach: a page the error page, 503, an
// API call the busy envelope; both with Retry-After, never stored, the connection kept.
bool isDatabaseBusy(const Answer& answer, bool api) {
  if (field(answer.head, "Cache-Control") != "no-store" ||
      field(answer.head, "Connection") == "close") {
    return false;
  }
  if (api) return answer.status == 200 && isEnvelopeOf(answer.body, 503);
  return answer.status == 503 && field(answer.head, "Content-Type").starts_with("text/html") &&
         answer.body.find("<p class=\"notice-code\" aria-hidden=\"true\">503</p>") !=
             std::string::npos &&
         answer.body.find("The server is busy</h1>") != std::string::npos &&
         answer.body.find("</html>") != std::string::npos;
}

// What is wrong with an answer that told the client to come back in 5 seconds; empty when it
// is one of the site's busy answers.
std::string busyFault(const Answer& answer, const std::string& path, Tally& tally) {
  const bool api = path.starts_with("/api/");
  if (isDatabaseBusy(answer, api)) {
    ++tally.database_busy;
    return "";
  }
  if (answer.status != 503) return "answered:\n" + answer.head;
  return busyAtTheDoorFault(answer, api, tally);
}

// Takes the whole responses `client` has received, sending its next request after each page.
// A client told to come back later leaves.
void takeResponses(Client& client, Tally& tally) {
  while (!client.done) {
    const size_t head_end = client.received.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    Answer answer;
    answer.head = client.received.substr(0, head_end);
    const size_t length = std::strtoul(field(answer.head, "Content-Length").c_str(), nullptr, 10);
    if (client.received.size() < head_end + 4 + length) return;
    answer.body = client.received.substr(head_end + 4, length);
    client.received.erase(0, head_end + 4 + length);
    answer.status = answer.head.size() > 12 ? std::atoi(answer.head.c_str() + 9) : 0;
    if (field(answer.head, "Retry-After") == "5") {
      finish(client, busyFault(answer, client.path, tally));
      return;
    }
    const bool api_failed = client.path.starts_with("/api/") &&
                            !envelopeOf(answer.body).value("success", false);
    if (answer.status != 200 || api_failed) {
      finish(client, "answered:\n" + answer.head + "\n\n" + answer.body.substr(0, 300));
      return;
    }
    ++tally.served;
    if (++client.answered == kRequestsPerClient) {
      finish(client);
    } else if (!sendRequest(client)) {
      finish(client, "could not send request " + std::to_string(client.answered + 1));
    }
  }
}

// A keep-alive connection the server closed between requests, as the next one was on its way,
// is asked again on a new connection, as browsers do for a GET; once for each request.
bool askAgain(Client& client, Tally& tally) {
  if (client.answered == 0 || !client.received.empty()) return false;
  ::close(client.fd);
  client.fd = connectFrom(client.address, client.port);
  if (client.fd < 0 || !sendRequest(client)) return false;
  ++tally.retried;
  return true;
}

void readFrom(Client& client, Tally& tally) {
  char chunk[16384];
  const ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), 0);
  if (n > 0) {
    client.received.append(chunk, static_cast<size_t>(n));
    takeResponses(client, tally);
    return;
  }
  if (client.asked_again < client.answered && askAgain(client, tally)) {
    client.asked_again = client.answered;
    return;
  }
  finish(client, (n == 0 ? "closed" : "reset") + std::string(" with request ") +
                     std::to_string(client.answered + 1) + " unanswered, after " +
                     std::to_string(client.received.size()) + " bytes of it");
}

class ConnectionCap : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    // The clients need a descriptor each on this side.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GE(own.rlim_max, static_cast<rlim_t>(kClients + 64));
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    trustProxies({"127.0.0.12"});
    server_.limitOpenFiles(kServerOpenFiles);
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

TEST_F(ConnectionCap, EveryClientBeyondTheCapIsAnsweredBusyAndNoneIsClosedUnanswered) {
  std::vector<Client> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    Client& client = clients[i];
    client.path = i % 2 == 0 ? "/api/v1/session" : "/";
    client.address = i % kAddresses;
    client.port = port_;
    client.fd = connectFrom(client.address, port_);
    ASSERT_GE(client.fd, 0) << "client " << i << " could not connect";
    ASSERT_TRUE(sendRequest(client)) << "client " << i;
  }

  Tally tally;
  const auto deadline = std::chrono::steady_clock::now() + kJourneyTime;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    std::vector<Client*> owners;
    for (Client& client : clients) {
      if (client.done) continue;
      waiting.push_back(pollfd{client.fd, POLLIN, 0});
      owners.push_back(&client);
    }
    if (waiting.empty()) break;
    if (::poll(waiting.data(), waiting.size(), 1000) < 0) break;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents != 0) readFrom(*owners[i], tally);
    }
  }

  int faults = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    Client& client = clients[i];
    if (!client.done) finish(client, "no answer in time to request " +
                                         std::to_string(client.answered + 1));
    if (client.fault.empty()) continue;
    if (++faults <= 10) ADD_FAILURE() << "client " << i << " (" << client.path << "): "
                                      << client.fault;
  }
  EXPECT_EQ(faults, 0);
  EXPECT_GT(tally.served, 0);
  EXPECT_GT(tally.busy, 0) << "the connection cap was never reached";
  EXPECT_GT(tally.busy_envelopes, 0) << "no API call was told in its JSON envelope";
  std::cerr << tally.served << " requests served, " << tally.busy << " told to come back ("
            << tally.busy_envelopes << " API calls in the JSON envelope, "
            << tally.busy_api_plain << " in plain text), " << tally.database_busy
            << " told the database was busy, " << tally.retried
            << " asked again after a keep-alive closed\n";
  const std::string log = readFile(dir_ / "server.log");
  if (tally.database_busy > 0) {
    EXPECT_TRUE(std::regex_search(log, std::regex("database: (connection|read|write) failed")))
        << "routes said the database was busy, and the log names no database failure";
  }
  // The table's reserve keeps descriptors for the database and the log: none ever lacks.
  EXPECT_EQ(log.find("Too many open files"), std::string::npos);
  EXPECT_EQ(log.find("Can't create TCP/IP socket"), std::string::npos);

  HttpClient after(port_);
  EXPECT_EQ(after.get("/api/v1/session").status, 200);
  EXPECT_EQ(after.get("/").status, 200);
}

// Connections that send a request line, and a forwarded client's field or nothing more, from
// five networks: two peers of their own and three clients forwarded by the trusted proxy.
// Each is opened again as soon as the server closes it (a head that stops coming, one closed
// to make room, or one told busy), so they hold the table full for as long as they run.
class HeadFlood {
 public:
  HeadFlood(int port, int connections) : port_(port), fds_(connections, -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~HeadFlood() { stop(); }

  void stop() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    for (int& fd : fds_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  int busy() const { return busy_.load(); }
  int closed() const { return closed_.load(); }

 private:
  int open(size_t index) {
    const int network = static_cast<int>(index % 5);
    std::string head = "GET /latest HTTP/1.1\r\n";
    int fd = -1;
    if (network < 2) {
      fd = connectFrom(network, port_);
    } else {
      fd = connectFrom(kProxy, port_);
      head += "X-Forwarded-For: 198.51.100." + std::to_string(network) + "\r\n";
    }
    if (fd >= 0) ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    return fd;
  }

  void run() {
    while (!stopping_) {
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) fds_[i] = open(i);
      }
      std::vector<pollfd> waiting;
      for (int fd : fds_) waiting.push_back(pollfd{fd, POLLIN, 0});
      if (::poll(waiting.data(), waiting.size(), 50) <= 0) continue;
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].revents == 0 || fds_[i] < 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fds_[i], chunk, sizeof(chunk), 0);
        if (n > 0 && std::string_view(chunk, static_cast<size_t>(n)).starts_with("HTTP/1.1 503")) {
          ++busy_;
        } else if (n <= 0) {
          ++closed_;
        }
        ::close(fds_[i]);
        fds_[i] = -1;
      }
    }
  }

  const int port_;
  std::vector<int> fds_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> busy_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

TEST_F(ConnectionCap, HeadsThatFillTheTableLockNobodyOut) {
  ASSERT_NO_FATAL_FAILURE(addMember("quay_ines"));
  Browser member(port_);
  std::vector<std::pair<std::string, std::string>> login = member.solvedCaptcha();
  login.insert(login.end(), {{"username", "quay_ines"}, {"password", "member-pass-1"}});
  ASSERT_TRUE(member.api("/api/v1/login", login, false).value("success", false));
  member.session();
  Value post = member.api("/api/v1/post", {{"title", "Quay works this week"},
                                          {"body", "The quay closes on Friday."},
                                          {"board_id", "1"},
                                          {"post_type", "text"}});
  ASSERT_TRUE(post.value("success", false)) << post.dump();
  const std::string post_id = std::to_string(post["data"].value("id", int64_t{0}));
  const std::string sid = member.cookie("nb_user_sid");
  ASSERT_FALSE(sid.empty());

  // More than the table holds: once it is full, each newcomer of the flood is either told busy
  // or has an older head closed to make room, so either count shows the table full.
  HeadFlood flood(port_, 240);
  const auto table_full = [&] { return flood.busy() > 0 || flood.closed() >= 64; };
  const auto filled_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!table_full() && std::chrono::steady_clock::now() < filled_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(table_full()) << "the table never filled";

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Browser guest(port_);  // each on connections of its own, opened now
    HttpResult page = guest.get("/latest");
    EXPECT_EQ(page.status, 200) << page.body.substr(0, 200);

    Browser writer(port_);
    writer.setCookie("nb_user_sid", sid);
    ASSERT_TRUE(writer.session().value("logged_in", false));
    Value comment = writer.api("/api/v1/comment",
                               {{"post_id", post_id},
                                {"parent_id", "0"},
                                {"body", "Noted, round " + std::to_string(round) + "."}});
    EXPECT_TRUE(comment.value("success", false)) << comment.dump();
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  EXPECT_GT(flood.closed(), 0) << "no unfinished head was ever closed";
  flood.stop();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments WHERE post_id = " + post_id), 3);
}

}  // namespace
}  // namespace nb::journey
