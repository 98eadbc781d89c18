#pragma once
// The real nimbora executable as a child process of a test: started in a working folder with its
// output in server.log there, and stopped with SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/http_client.h"

namespace nb::testing {

// Whether `port` on loopback can be bound just now (0: any); the port bound, or 0.
inline int bindableLoopbackPort(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof(addr);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

// A loopback port that was free a moment ago; 0 when none could be found. It lies below the
// range the system hands out to outgoing connections: the floods other tests run beside this
// one open thousands of those, and one of them could take a site's port while it restarts.
inline int freeLoopbackPort() {
  int first_ephemeral = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first_ephemeral;
  constexpr int kLowest = 10000;
  if (first_ephemeral > kLowest + 1000) {
    std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> within(kLowest, first_ephemeral - 1);
    for (int tries = 0; tries < 50; ++tries) {
      if (int port = bindableLoopbackPort(within(pick))) return port;
    }
  }
  return bindableLoopbackPort(0);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() { stop(); }

  // The next start() runs the server with at most `files` open files (soft and hard limit).
  void limitOpenFiles(rlim_t files) { open_files_ = files; }
  // The running server's process id; -1 when it does not run.
  pid_t pid() const { return pid_; }

  // Runs `binary` in `dir` and waits until GET probe_path on the port answers 200; a test
  // failure (with the server log) when it exits early or does not answer within 20 s.
  void start(const char* binary, const std::filesystem::path& dir, int port,
             const std::string& probe_path) {
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      if (open_files_ > 0) {
        const rlimit limit{open_files_, open_files_};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
      }
      int log = ::open("server.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      // Whatever this test process and its runner hold open is none of the server's: inherited,
      // it would eat into the descriptors a test with few open files counts on.
      ::close_range(3, ~0U, 0);
      ::execl(binary, "nimbora", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      HttpClient probe(port);
      probe.setTimeout(std::chrono::milliseconds(500));
      if (probe.get(probe_path).status == 200) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "the server exited early:\n" << readFile(dir / "server.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the server did not answer:\n" << readFile(dir / "server.log");
  }

  // Sends a signal to the running server.
  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }
  // Waits up to `timeout` for the server to end; its exit status (as waitpid gives it), or -1
  // when it still runs.
  int waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  rlim_t open_files_ = 0;  // 0: as the test's own limit
};

}  // namespace nb::testing
