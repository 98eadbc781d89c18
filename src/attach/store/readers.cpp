/*
 * Byte sources that copy at most n bytes per call into the caller's buffer, one from text held in
 * memory and one from a file; a count of 0 for a nonzero n means the end.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "attach/store/driver.h"

namespace nb::attachdrv {

Result<size_t> StringReader::read(char* buffer, size_t n) {
  size_t take = std::min(n, text_.size());
  std::memcpy(buffer, text_.data(), take);
  text_.remove_prefix(take);
  return take;
}

FileReader::FileReader(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}
FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}
Result<size_t> FileReader::read(char* buffer, size_t n) {
  if (fd_ < 0) return Error("file not open");
  for (;;) {
    ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<size_t>(got);
    // EINTR means a signal came before any byte was read, so the read is simply tried again.
    if (errno != EINTR) return Error(std::strerror(errno));
  }
}

}  // namespace nb::attachdrv
