/*
 * Creates the install token, keeps one copy in memory and one in a private file, and checks
 * requests against the copy in memory. The file is written first and the memory copy set second,
 * so a failed write never activates a token that nobody could read. An empty string in memory
 * means that no token is active. One mutex guards that string, and readers take a copy.
 */
#include "install/setup_token.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/web/text.h"
#include "core/web/token.h"
#include "platform/base/json.h"
#include "platform/crypto/hash.h"

namespace nb {
namespace {

constexpr size_t kTokenBytes = 16;

std::mutex token_mutex;
std::string current_token;

std::string currentToken() {
  std::lock_guard lock(token_mutex);
  return current_token;
}

void setCurrentToken(std::string token) {
  std::lock_guard lock(token_mutex);
  current_token = std::move(token);
}

// The directory is fixed, so the path has to lie inside cache.
Error writePrivateFile(const std::string& path, const std::string& content) {
  if (::mkdir("cache", 0755) != 0 && errno != EEXIST) {
    return Error(fmt::format("mkdir cache: {}", std::strerror(errno)));
  }
  ::unlink(path.c_str());  // a file left by another account keeps its owner and mode otherwise
  // O_EXCL makes the call fail if anything exists at the path again after the unlink, and it does
  // not follow a symbolic link there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  ::fchmod(fd, 0600);
  bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  int write_errno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return Error(fmt::format("write {}: {}", path, std::strerror(written ? errno : write_errno)));
  }
  return {};
}

std::string tokenFromJSONBody(const http::Request& req) {
  if (req.header("Content-Type").find("json") == std::string::npos) return "";
  // Parsing without exceptions turns a malformed body into a value that is not an object, so it
  // ends as an empty token.
  Value body = Value::parse(req.body, nullptr, false);
  if (!body.is_object()) return "";
  auto it = body.find("install_token");
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string presentedToken(const http::Request& req) {
  // Body fields only: a token in the query string would end up in access logs and history.
  std::string token = trimSpace(req.header("X-Install-Token"));
  if (token.empty()) token = trimSpace(req.PostFormValue("install_token"));
  if (token.empty()) token = trimSpace(tokenFromJSONBody(req));
  return token;
}

}  // namespace

Result<std::string> PrepareInstallSetupToken() {
  std::string token;
  try {
    token = RandomToken(kTokenBytes);
  } catch (const std::runtime_error& e) {
    return Error(fmt::format("random source: {}", e.what()));
  }
  if (Error err = writePrivateFile(kInstallTokenPath, token + "\n")) return err;
  setCurrentToken(std::move(token));
  return std::string(kInstallTokenPath);
}

bool InstallTokenMatches(const http::Request& req) {
  std::string expected = currentToken();
  // A request without a token presents an empty string, which would otherwise equal an empty
  // expected one.
  if (expected.empty()) return false;
  return crypto::constantTimeEquals(presentedToken(req), expected);
}

void RemoveInstallSetupToken() {
  // Memory goes first, so checks fail from here on even if the file cannot be deleted.
  setCurrentToken("");
  ::unlink(kInstallTokenPath);
}

void setInstallSetupTokenForTesting(const std::string& token) { setCurrentToken(token); }

}  // namespace nb
