/*
 * Creates the cache folder, swaps in whole files and reads small ones back under a size cap. The
 * writer does not create parent folders, so the folder call has to come first. Functions that
 * return Error take their text from errno, while the reader answers true or false.
 */
#include "site/logo/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace nb {

Error ensureCacheFolder(const std::string& folder) {
  std::string partial;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    // Grows the path one slash at a time: "./cache/favicon" tries ".", "./cache", then
    // "./cache/favicon". A leading slash gives an empty piece, which is skipped.
    partial = folder.substr(0, slash);
    if (!partial.empty() && partial != "." && ::mkdir(partial.c_str(), 0755) != 0 &&
        errno != EEXIST) {
      return Error(std::strerror(errno));
    }
    start = slash + 1;
  }
  struct stat st {};
  // EEXIST is also what mkdir reports when a plain file has the name, so the end result is checked
  // here.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error("not a directory");
  return {};
}

Error writeFileAtomically(const std::string& path, std::string_view bytes, int mode) {
  static std::atomic<uint64_t> counter{0};
  // The process id separates processes and the counter separates threads, so concurrent writers of
  // one path use different temporary files.
  const std::string tmp = fmt::format("{}.tmp-{}-{}", path, ::getpid(), counter.fetch_add(1));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error(std::strerror(errno));
  ::fchmod(fd, static_cast<mode_t>(mode));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is taken before close and unlink, which may change errno.
      Error err(std::strerror(errno));
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    // write may accept fewer bytes than asked, so the loop resumes at the first unwritten one.
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    Error err(std::strerror(errno));
    ::unlink(tmp.c_str());
    return err;
  }
  // The bytes were synced first, so the name does not come to point at data still waiting to reach
  // the disk.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error err(std::strerror(errno));
    ::unlink(tmp.c_str());
    return err;
  }
  return {};
}

bool readSmallFile(const std::string& path, size_t max_bytes, std::string& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The file may have grown since stat, so the size is tested again. On false, out may already
  // hold data and must not be used.
  return !in.bad() && out.size() <= max_bytes;
}

}  // namespace nb
