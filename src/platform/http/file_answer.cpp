// File answers: validators, conditional requests and byte ranges. The server streams the bytes.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/http/byte_range.h"
#include "platform/http/compression.h"
#include "platform/http/http_date.h"
#include "platform/http/response.h"
#include "platform/http/shared_fd.h"

namespace nb::http {
namespace {

struct FileInfo {
  uint64_t size = 0;
  std::time_t mtime = 0;
  std::string etag;
  std::string last_modified;  // mtime as an HTTP date
};

// What tells one version of a file from another: a changed, replaced or moved file differs.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  uint64_t mtime_ns = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL +
              static_cast<uint64_t>(st.st_mtim.tv_nsec)};
}

// An open file, or a small file whose bytes and content type are held in memory (then `fd` is
// empty).
struct OpenFile {
  std::shared_ptr<const int> fd;
  FileInfo info;
  FileIdentity identity;
  std::shared_ptr<const std::string> content;
  std::string content_type;
  std::shared_ptr<const std::string> gzipped;  // the content gzip-encoded, when that pays
};

// Opens a regular file for reading; nullopt for anything else (missing, folder, device).
std::optional<OpenFile> openRegularFile(const std::string& fs_path) {
  // O_NONBLOCK: opening a FIFO must not hang the worker; regular files ignore it.
  int raw_fd = ::open(fs_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw_fd < 0) return std::nullopt;
  auto fd = shareDescriptor(raw_fd);
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity identity = identityOf(st);
  FileInfo info{identity.size, st.st_mtim.tv_sec,
                fmt::format("\"{:x}-{:x}\"", identity.mtime_ns, identity.size),
                formatHTTPDate(st.st_mtim.tv_sec)};
  return OpenFile{fd, std::move(info), identity, nullptr, ""};
}

// Reads a whole small file; nullptr when it changed while being read.
std::shared_ptr<const std::string> readSmallFile(const OpenFile& file) {
  std::string content(file.info.size, '\0');
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::pread(*file.fd, content.data() + done, content.size() - done,
                        static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += static_cast<size_t>(n);
  }
  struct stat st {};
  if (::fstat(*file.fd, &st) != 0 || !(identityOf(st) == file.identity)) return nullptr;
  return std::make_shared<const std::string>(std::move(content));
}

// Text files kept in memory are compressed once, at a thorough level, when that saves bytes.
std::shared_ptr<const std::string> gzippedOnce(const std::string& content,
                                               const std::string& type) {
  constexpr size_t kMinBytes = 512;
  if (content.size() < kMinBytes || !isCompressibleType(type)) return nullptr;
  auto packed = gzipBytes(content, kStoredGzipLevel);
  if (!packed || packed->size() >= content.size()) return nullptr;
  return std::make_shared<const std::string>(std::move(*packed));
}

// Small files of the served folders, kept in memory with their validators. Every hit checks
// with one stat() that the name still leads to the very file that was read and checked, so an
// edited, replaced or re-linked file is read again at once.
class SmallFileCache {
 public:
  static constexpr uint64_t kMaxFileBytes = 256 * 1024;
  static constexpr uint64_t kMaxTotalBytes = 64 * 1024 * 1024;

  std::optional<OpenFile> find(const std::string& fs_path) {
    std::shared_ptr<const OpenFile> entry;
    {
      std::shared_lock lock(mutex_);
      auto found = entries_.find(fs_path);
      if (found == entries_.end()) return std::nullopt;
      entry = found->second;
    }
    struct stat st {};
    if (::stat(fs_path.c_str(), &st) != 0 || !(identityOf(st) == entry->identity)) {
      return std::nullopt;
    }
    return *entry;
  }

  // Keeps a file that has been found to lie inside its folder, when it is small; the caller's
  // copy gets the same bytes, so the first answer is the one every later answer repeats.
  void keep(const std::string& fs_path, OpenFile& file) {
    if (file.info.size > kMaxFileBytes) return;
    file.content = readSmallFile(file);
    if (!file.content) return;
    std::string type = contentTypeFor(fs_path);
    file.gzipped = gzippedOnce(*file.content, type);
    file.content_type = type;
    auto entry = std::make_shared<const OpenFile>(
        OpenFile{nullptr, file.info, file.identity, file.content, type, file.gzipped});
    std::unique_lock lock(mutex_);
    auto& slot = entries_[fs_path];
    if (slot) total_bytes_ -= slot->info.size;
    if (total_bytes_ + file.info.size > kMaxTotalBytes) {  // full: start over
      entries_.clear();
      total_bytes_ = 0;
      entries_[fs_path] = entry;
    } else {
      slot = entry;
    }
    total_bytes_ += file.info.size;
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const OpenFile>> entries_;
  uint64_t total_bytes_ = 0;
};

SmallFileCache& smallFileCache() {
  static SmallFileCache cache;
  return cache;
}

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// If-Match / If-None-Match lists. Weak comparison ignores a "W/" prefix; strong comparison
// never matches a weak tag.
bool etagListMatches(std::string_view list, std::string_view etag, bool weak) {
  if (trimSpaces(list) == "*") return true;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view tag = trimSpaces(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    bool is_weak = tag.starts_with("W/");
    if (is_weak) tag.remove_prefix(2);
    if ((weak || !is_weak) && tag == etag) return true;
  }
  return false;
}

bool isGetOrHead(const Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// An answer without a last-modified time has no date to compare: a date condition is unknown.
std::optional<std::time_t> dateOf(const FileInfo& info, std::string_view header) {
  if (info.last_modified.empty()) return std::nullopt;
  return parseHTTPDate(header);
}

bool preconditionFailed(const Request& req, const FileInfo& info) {
  const std::string& if_match = req.header("If-Match");
  if (!if_match.empty()) return !etagListMatches(if_match, info.etag, false);
  auto since = dateOf(info, req.header("If-Unmodified-Since"));
  return since && info.mtime > *since;
}

bool notModified(const Request& req, const FileInfo& info) {
  const std::string& if_none_match = req.header("If-None-Match");
  if (!if_none_match.empty()) return etagListMatches(if_none_match, info.etag, true);
  if (!isGetOrHead(req)) return false;
  auto since = dateOf(info, req.header("If-Modified-Since"));
  return since && info.mtime <= *since;
}

// If-Range: the Range header counts only while the validator still names this file.
bool rangeStillApplies(const Request& req, const FileInfo& info) {
  std::string_view if_range = trimSpaces(req.header("If-Range"));
  if (if_range.empty()) return true;
  if (if_range.starts_with('"') || if_range.starts_with("W/")) return if_range == info.etag;
  auto date = dateOf(info, if_range);
  return date && *date == info.mtime;
}

void answerNotModified(Response& res) {
  res.status = 304;
  res.headers.remove("Content-Type");
  res.body.clear();
  res.file.reset();
  res.markWritten();
}

void answerWithRange(const Request& req, Response& res, const std::string& fs_path,
                     const OpenFile& file) {
  const FileInfo& info = file.info;
  RangeRequest range;
  if (isGetOrHead(req) && rangeStillApplies(req, info)) {
    range = parseRange(req.header("Range"), info.size);
  }
  if (range.kind == RangeKind::kUnsatisfiable) {
    res.setHeader("Content-Range", fmt::format("bytes */{}", info.size));
    res.text(416, "416 requested range not satisfiable");
    return;
  }
  res.body.clear();
  res.markWritten();
  uint64_t offset = 0;
  uint64_t length = info.size;
  res.status = 200;
  if (range.kind == RangeKind::kSingle) {
    res.status = 206;
    res.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", range.offset,
                                               range.offset + range.length - 1, info.size));
    offset = range.offset;
    length = range.length;
  }
  if (file.gzipped && res.status == 200 && acceptsGzip(req)) {
    res.body = *file.gzipped;
    markGzipped(res);
    return;
  }
  if (file.content) {
    res.body.assign(*file.content, offset, length);
    return;
  }
  res.file = Response::FileAnswer{fs_path, offset, length, file.fd};
}

void answerNotFound(Response& res) {
  res.file.reset();
  res.text(404, "404 page not found");
}

// A relative name that stays below its folder on any system: no "..", backslash, NUL or
// drive letter, not absolute, and naming a file rather than a folder.
bool isSafeRelativeName(std::string_view rel) {
  if (rel.empty() || rel.front() == '/' || rel.back() == '/') return false;
  if (rel.find('\\') != std::string_view::npos || rel.find('\0') != std::string_view::npos) {
    return false;
  }
  if (rel.size() >= 2 && rel[1] == ':' && std::isalpha(static_cast<unsigned char>(rel[0]))) {
    return false;
  }
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    if (rel.substr(0, slash) == "..") return false;
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  }
  return true;
}

std::optional<std::string> realPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The real path of the folder, looked up at most once a second per thread: resolving it costs
// a system call per path element, and a folder that is swapped (a deploy flipping a symlink)
// is picked up a second later.
std::optional<std::string> cachedRealRoot(const std::string& root) {
  struct Entry {
    std::optional<std::string> real;
    std::time_t checked_at;
  };
  thread_local std::unordered_map<std::string, Entry> cache;
  std::time_t now = std::time(nullptr);
  auto found = cache.find(root);
  if (found != cache.end() && found->second.checked_at == now) return found->second.real;
  if (cache.size() > 64) cache.clear();
  auto real = realPath(root);
  cache[root] = Entry{real, now};
  return real;
}

// Where an open descriptor really leads, symlinks resolved.
std::optional<std::string> realPathOf(int fd, const std::string& opened_path) {
  char resolved[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), resolved, sizeof(resolved) - 1);
  if (n <= 0) return realPath(opened_path);  // no /proc: resolve the name instead
  return std::string(resolved, static_cast<size_t>(n));
}

// Symlinks are followed; the file they lead to must still lie inside the folder.
bool liesInside(const OpenFile& file, const std::string& opened_path, const std::string& root) {
  auto real_root = cachedRealRoot(root);
  auto real_path = realPathOf(*file.fd, opened_path);
  if (!real_root || !real_path) return false;
  std::string prefix = *real_root == "/" ? "/" : *real_root + "/";
  return real_path->starts_with(prefix);
}

void answerOpenFile(const Request& req, Response& res, const std::string& fs_path,
                    const OpenFile& file) {
  const FileInfo& info = file.info;
  if (!res.headers.has("Content-Type")) {
    res.setHeader("Content-Type",
                  file.content_type.empty() ? contentTypeFor(fs_path) : file.content_type);
  }
  if (!info.last_modified.empty()) res.setHeader("Last-Modified", info.last_modified);
  res.setHeader("ETag", info.etag);
  res.setHeader("Accept-Ranges", "bytes");
  if (preconditionFailed(req, info)) {
    res.text(412, "412 precondition failed");
    return;
  }
  if (notModified(req, info)) {
    if (isGetOrHead(req)) {
      answerNotModified(res);
    } else {
      res.text(412, "412 precondition failed");
    }
    return;
  }
  answerWithRange(req, res, fs_path, file);
}

}  // namespace

void serveFile(const Request& req, Response& res, const std::string& fs_path) {
  auto file = openRegularFile(fs_path);
  if (!file) {
    answerNotFound(res);
    return;
  }
  answerOpenFile(req, res, fs_path, *file);
}

void serveDir(const Request& req, Response& res, const std::string& root, std::string_view rel,
              const FileValidators* own) {
  if (!isSafeRelativeName(rel)) {
    answerNotFound(res);
    return;
  }
  std::string path = root + "/" + std::string(rel);
  auto answer = [&](OpenFile& file) {
    if (own) {
      file.info.mtime = static_cast<std::time_t>(own->modified);
      file.info.last_modified = own->modified > 0 ? formatHTTPDate(file.info.mtime) : "";
      file.info.etag = own->etag;
    }
    answerOpenFile(req, res, path, file);
  };
  if (auto cached = smallFileCache().find(path)) return answer(*cached);
  auto file = openRegularFile(path);
  if (!file || !liesInside(*file, path, root)) {
    answerNotFound(res);
    return;
  }
  smallFileCache().keep(path, *file);
  answer(*file);
}

}  // namespace nb::http
