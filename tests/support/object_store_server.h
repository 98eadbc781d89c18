/*
 * Runs moto or s3rver as a child process, with its log in a temporary folder. start() picks the
 * port and the program, forks, and polls over HTTP until something answers; port(), endpoint() and
 * createBucket() depend on the port it chose, so they come after it. stop() ends the child, reaps
 * it and removes the folder, and the destructor calls it too. A failed assertion in start() only
 * returns from start(), so a caller that must not go on has to check for a fatal failure itself.
 */
#pragma once
// A real S3-compatible object store on a loopback port for tests: moto in server mode, or
// s3rver (installed by scripts/setup.sh from npm). Without a choice, moto when it is there,
// else s3rver. A store that cannot be started is a test failure with the reason, never a
// silent skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/server_process.h"

namespace nb::testing {

class ObjectStoreServer {
 public:
  enum class Kind { kAny, kMoto, kS3rver };
  explicit ObjectStoreServer(Kind kind = Kind::kAny) : kind_(kind) {}
  ObjectStoreServer(const ObjectStoreServer&) = delete;
  ObjectStoreServer& operator=(const ObjectStoreServer&) = delete;
  ~ObjectStoreServer() { stop(); }

  // Starts the store and waits until it answers; ASSERT-style failure when it cannot.
  void start() {
    port_ = freeLoopbackPort();
    ASSERT_GT(port_, 0) << "no free loopback port";
    // Process id and port together keep the folders of parallel test processes apart, for example
    // nb-s3-4242-10017.
    dir_ = std::filesystem::temp_directory_path() /
           ("nb-s3-" + std::to_string(::getpid()) + "-" + std::to_string(port_));
    std::filesystem::create_directories(dir_);
    // Importing the module, not just finding python3, makes a Python without moto count as
    // missing.
    const bool have_moto = std::system("python3 -c 'import moto.server' >/dev/null 2>&1") == 0;
    const std::string s3rver = s3rverPath();
    if (kind_ == Kind::kMoto) {
      ASSERT_TRUE(have_moto) << "python3's moto is not installed";
    }
    if (kind_ == Kind::kS3rver) {
      ASSERT_FALSE(s3rver.empty()) << "s3rver is not installed (run scripts/setup.sh)";
    }
    ASSERT_TRUE(have_moto || !s3rver.empty())
        << "no S3-compatible test server: neither python3's moto nor s3rver is installed "
           "(run scripts/setup.sh)";
    // With kAny and no moto this is false, and the assertion above has already shown that s3rver
    // exists.
    const bool moto = kind_ == Kind::kMoto || (kind_ == Kind::kAny && have_moto);
    const std::string port = std::to_string(port_);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The child leads its own process group so that stop() can signal whatever it spawns as well.
    // execlp returns only on failure; _exit then ends the child without running the exit handlers
    // copied from the test process.
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int log = ::open((dir_ / "store.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      if (moto) {
        ::execlp("python3", "python3", "-m", "moto.server", "-H", "127.0.0.1", "-p",
                 port.c_str(), static_cast<char*>(nullptr));
      } else {
        const std::string data = (dir_ / "data").string();
        ::execlp("node", "node", s3rver.c_str(), "--address", "127.0.0.1", "--port",
                 port.c_str(), "--directory", data.c_str(), "--silent",
                 static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      HttpClient probe(port_);
      probe.setTimeout(std::chrono::milliseconds(500));
      // Any status will do, even an error reply, since it proves that HTTP is being served; 0
      // means the request failed.
      if (probe.get("/").status > 0) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped here, so its id is forgotten before stop() could signal a process
        // that has since received the same number.
        pid_ = -1;
        FAIL() << "the S3 test server exited early:\n" << readFile(dir_ / "store.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "the S3 test server did not answer:\n" << readFile(dir_ / "store.log");
  }

  // The negative id addresses the whole group. Waiting before the removal keeps the child from
  // writing into a folder that is being deleted. A second call finds no process and nothing left
  // to remove.
  void stop() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      // The error_code overload reports instead of throwing, which matters because the destructor
      // runs this.
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Creates a bucket (the test store takes unsigned requests).
  void createBucket(const std::string& bucket) {
    HttpClient client(port_);
    const auto result = client.request("PUT", "/" + bucket);
    ASSERT_EQ(result.status, 200) << result.body << result.error;
  }

 private:
  // An empty result, for an unset NB_SOURCE_DIR or an absent script, is what start() reads as not
  // installed.
  static std::string s3rverPath() {
    const char* root = std::getenv("NB_SOURCE_DIR");
    if (!root) return "";
    auto path = std::filesystem::path(root) / "tests/support/s3rver/node_modules/s3rver/bin/s3rver.js";
    return std::filesystem::exists(path) ? path.string() : "";
  }

  Kind kind_ = Kind::kAny;
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path dir_;
};

}  // namespace nb::testing
