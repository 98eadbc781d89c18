/*
 * Keeps password reset links as small text files in one folder, one file per cleaned user name, so
 * a new link replaces the previous one. Writing creates the folder if needed, fills a temporary
 * file and renames it into place. Removal reads the file back and deletes it only if it holds the
 * link of the given token. The functions keep no state in memory and report failures as an Error
 * with the system's reason, except for removal, which returns nothing.
 */
#include "accounts/auth/reset_link_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "accounts/auth/auth.h"
#include "core/web/token.h"

namespace nb::detail {
namespace {

// Writing and removal both build the file content from this prefix. If it changes, files written
// before no longer match and removal leaves them in place.
constexpr const char* kLinkPrefix = "重置链接（1 小时有效）：/reset?token=";

bool safeFileNameByte(unsigned char c) {
  if (c >= 0x80) return true;  // part of a UTF-8 sequence: never "/", "." or a control byte
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

Error makeFolder(const std::string& path) {
  // An existing path counts as success, so the folder can be requested before every write.
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return Error();
  return Error("mkdir " + path + ": " + std::strerror(errno));
}

Error makeLinkFolder() {
  const std::string dir = kResetLinkDir;
  // Only the first slash is used, which covers two levels: for "cache/mail_log", first "cache" and
  // then the whole path.
  const size_t slash = dir.find('/');
  if (slash != std::string::npos) {
    if (Error err = makeFolder(dir.substr(0, slash))) return err;
  }
  return makeFolder(dir);
}

Error writeAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted call is repeated from the same position. A short write moves on: if 60 of 100
    // bytes went out, the next call sends the 40 from offset 60.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error(std::string("write: ") + std::strerror(errno));
    written += static_cast<size_t>(n);
  }
  return Error();
}

}  // namespace

std::string resetLinkPath(std::string_view username) {
  std::string name;
  for (char c : username) name += safeFileNameByte(static_cast<unsigned char>(c)) ? c : '_';
  return std::string(kResetLinkDir) + "/reset-" + name + ".txt";
}

Error checkResetLinkFolder() {
  if (Error err = makeLinkFolder()) return err;
  const std::string probe = std::string(kResetLinkDir) + "/.probe-" + RandomToken(8);
  // O_EXCL makes the call fail when the name exists, so the probe cannot open or truncate another
  // file.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error("open " + probe + ": " + std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return Error();
}

// Written to a fresh temporary file and renamed over the old one, so a reader never sees half a
// link and a planted symbolic link is replaced rather than followed.
Error writeResetLinkFile(std::string_view username, const std::string& token) {
  if (Error err = makeLinkFolder()) return err;
  const std::string path = resetLinkPath(username);
  // The temporary file lies in the same folder as the target, because rename is atomic only within
  // one file system.
  const std::string temp = path + ".tmp-" + RandomToken(8);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Error("open " + temp + ": " + std::strerror(errno));
  Error err = writeAll(fd, kLinkPrefix + token);
  // A failed close can be the first sign of lost data, so it also prevents the rename. An earlier
  // write error is kept.
  if (::close(fd) != 0 && !err) err = Error(std::string("close: ") + std::strerror(errno));
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) {
    err = Error("rename " + path + ": " + std::strerror(errno));
  }
  if (err) ::unlink(temp.c_str());
  return err;
}

void removeResetLinkFileOf(std::string_view username, const std::string& token) {
  const std::string path = resetLinkPath(username);
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // If a newer link has replaced the file, the content differs and the newer link stays.
  if (content == kLinkPrefix + token) ::unlink(path.c_str());
}

}  // namespace nb::detail
