// A site started with few open files has a low connection cap. Many keep-alive clients at once,
// from several addresses, each asking for a few pages or API calls in turn: every request gets
// a whole answer, its page or 503 with Retry-After (the JSON envelope on /api/ paths), and no
// connection is closed with a request unanswered. The site serves normally right after.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

constexpr rlim_t kServerOpenFiles = 256;
constexpr int kClients = 600;
constexpr int kAddresses = 10;  // 127.0.0.2 to 127.0.0.11
constexpr int kRequestsPerClient = 3;
constexpr auto kJourneyTime = std::chrono::seconds(90);

// One keep-alive client: sends its next request once the last one is answered.
struct Client {
  int fd = -1;
  std::string path;
  int answered = 0;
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
  int busy = 0;
  int busy_envelopes = 0;
  int busy_api_plain = 0;  // API calls refused before their request line could be read
};

// Takes the whole responses `client` has received, sending its next request after each page.
void takeResponses(Client& client, Tally& tally) {
  while (!client.done) {
    const size_t head_end = client.received.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    const std::string head = client.received.substr(0, head_end);
    const size_t length = std::strtoul(field(head, "Content-Length").c_str(), nullptr, 10);
    if (client.received.size() < head_end + 4 + length) return;
    const std::string body = client.received.substr(head_end + 4, length);
    client.received.erase(0, head_end + 4 + length);
    const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    if (status == 200) {
      ++tally.served;
      if (++client.answered == kRequestsPerClient) {
        finish(client);
      } else if (!sendRequest(client)) {
        finish(client, "could not send request " + std::to_string(client.answered + 1));
      }
      continue;
    }
    if (status != 503 || field(head, "Retry-After") != "5" ||
        field(head, "Connection") != "close") {
      finish(client, "answered:\n" + head);
      return;
    }
    ++tally.busy;
    const bool api = client.path.starts_with("/api/");
    Value envelope = Value::parse(body, nullptr, false);
    const bool is_envelope = !envelope.is_discarded() && envelope.value("success", true) == false &&
                             envelope.value("error_code", 0) == 503;
    // A request refused before its head could be read gets the plain answer.
    if (is_envelope && api) ++tally.busy_envelopes;
    if (api && !is_envelope) ++tally.busy_api_plain;
    if (!(is_envelope && api) && body != "503 service unavailable") {
      finish(client, "busy answer for " + client.path + ":\n" + body);
      return;
    }
    finish(client);  // told to come back later, on a closing connection
  }
}

void readFrom(Client& client, Tally& tally) {
  char chunk[16384];
  const ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), 0);
  if (n > 0) {
    client.received.append(chunk, static_cast<size_t>(n));
    takeResponses(client, tally);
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
    server_.limitOpenFiles(kServerOpenFiles);
    ASSERT_NO_FATAL_FAILURE(start());
  }
};

TEST_F(ConnectionCap, EveryClientBeyondTheCapIsAnsweredBusyAndNoneIsClosedUnanswered) {
  std::vector<Client> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    Client& client = clients[i];
    client.path = i % 2 == 0 ? "/api/v1/session" : "/";
    client.fd = connectFrom(i % kAddresses, port_);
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
            << tally.busy_api_plain << " in plain text)\n";

  HttpClient after(port_);
  EXPECT_EQ(after.get("/api/v1/session").status, 200);
  EXPECT_EQ(after.get("/").status, 200);
}

}  // namespace
}  // namespace nb::journey
