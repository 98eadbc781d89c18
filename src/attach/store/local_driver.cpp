// The local disk driver: content checks, dated paths, temporary file renamed into place, and
// serving with ranges from below the root only.
#include "attach/store/local_driver.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "attach/store/content_check.h"
#include "core/config/config.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/crypto/hash.h"
#include "platform/base/log.h"

namespace nb::attachdrv {
namespace {

namespace fs = std::filesystem;

// How much of a file's start UploadLocal hands to DetectUpload and checkStoredFile returns through
// head.
constexpr size_t kHeadBytes = 64;
constexpr size_t kCopyBuffer = 256 * 1024;
// SweepStaleLocalTempFiles recognises leftovers by this prefix. It must not fit the stored-name
// patterns, so that a half-written file is neither listed as stored nor reachable by a public
// path.
constexpr std::string_view kTempPrefix = ".upload-";

std::string cutAtQuery(std::string_view s) { return std::string(s.substr(0, s.find('?'))); }

// Resolves the path as text, without touching the disk. A ".." with nothing left to remove is
// ignored, so the result cannot climb above "/": "/a/../../b" gives "/b".
std::string cleanAbsolutePath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string_view::npos) stop = path.size();
    std::string_view segment = path.substr(start, stop - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = stop + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

std::string clean(const std::string& path) {
  // lexically_normal keeps a trailing slash, which would make two spellings of one folder compare
  // unequal; the loop below strips it but leaves "/" alone.
  std::string cleaned = fs::path(path).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned;
}

// True when candidate (cleaned) is root or lies below it, both made absolute.
bool insideRoot(const std::string& candidate, const std::string& root) {
  // The comparison is made on path text and does not resolve symbolic links; checkStoredFile deals
  // with those when a file is served.
  std::error_code ec;
  fs::path abs_root = fs::absolute(root, ec);
  if (ec) return false;
  fs::path abs_candidate = fs::absolute(candidate, ec);
  if (ec) return false;
  std::string r = clean(abs_root.string());
  std::string c = clean(abs_candidate.string());
  // The added slash keeps a sibling out: with root "/data/att", "/data/att2/x" does not start with
  // "/data/att/". A root of "/" already ends in one.
  return c == r || c.starts_with(r == "/" ? r : r + "/");
}

const RE2& publicPathPattern() {
  // Matches the whole path. BuildLocalPaths writes 48 hexadecimal digits, within the 16 to 64
  // accepted here.
  static const RE2 re(R"re((?i)^/attach/\d{4}/\d{2}/\d{2}/[a-f0-9]{16,64}\.[a-z0-9]+$)re");
  return re;
}

// The folder follows the server's local date. localtime_r fills the caller's own struct, so
// concurrent uploads do not share a buffer.
std::string todayFolder() {
  std::time_t t = static_cast<std::time_t>(now());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return buf;
}

Error makeFolders(const std::string& dir) {
  std::error_code ec;
  // A folder that already exists is not an error, so concurrent uploads may all call this.
  fs::create_directories(dir, ec);
  if (ec) return Error(ec.message());
  return {};
}

// Test builds only (NIMBORA_TEST_HOOKS): NIMBORA_TEST_ATTACH_STORE_FULL=1 makes every write
// to the store fail as a full disk does.
bool storeFullForTesting() {
#ifdef NB_TEST_HOOKS
  static const bool full = [] {
    const char* env = std::getenv("NIMBORA_TEST_ATTACH_STORE_FULL");
    return env && std::string_view(env) == "1";
  }();
  return full;
#else
  return false;
#endif
}

// A store that cannot be written is the operator's to mend: one log line naming the store, the
// path and the system's error, at most once a minute however many uploads meet it.
void logStoreFailure(const std::string& root, const std::string& path, const std::string& error) {
  // One time stamp serves all roots and paths, so a second failure elsewhere within the minute is
  // not logged either. The steady clock keeps the interval right when the system time is changed.
  static std::mutex mu;
  static std::optional<std::chrono::steady_clock::time_point> last;
  const auto now_steady = std::chrono::steady_clock::now();
  {
    // The lock covers only the time stamp; the log line is written after it is released.
    std::lock_guard lock(mu);
    if (last && now_steady - *last < std::chrono::minutes(1)) return;
    last = now_steady;
  }
  logf("[attach] local store {} cannot be written at {}: {}", root, path, error);
}

// A temporary file next to the target; removed again unless released.
class TempFile {
 public:
  // The file is made in the target's folder because rename cannot move a file across file systems.
  // mkostemp replaces the X's inside path_, so path() gives the real name afterwards.
  explicit TempFile(const std::string& dir)
      : path_(dir + "/" + std::string(kTempPrefix) + "XXXXXX") {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    // mkostemp creates the file readable by its owner only; fchmod sets the final mode whatever
    // the umask is.
    if (fd_ >= 0) ::fchmod(fd_, 0644);
  }
  // Every early return of an upload relies on this to clean up. It also drops the copy when moveTo
  // found the target already there, since released_ is then still false.
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(path_.c_str());
  }
  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  bool write(std::string_view bytes) {
    if (storeFullForTesting()) {
      errno = ENOSPC;
      return false;
    }
    // write may take only part of the bytes, so the rest is offered again, and an interrupted call
    // is repeated. On a system error errno is left for the caller to report.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool close() {
    int fd = fd_;
    // Cleared before closing so that the destructor does not close the number again, when it might
    // already belong to another file. The result matters: close can report a write error that came
    // late.
    fd_ = -1;
    return ::close(fd) == 0;
  }
  // Moves the file to target; an existing target (the same member's file of the same bytes) is
  // kept and the copy dropped.
  // `created` tells whether the target is this file.
  bool moveTo(const std::string& target, bool* created = nullptr) {
    struct stat st {};
    if (created) *created = false;
    // lstat does not follow links, so a symbolic link or folder standing at the target gives false
    // rather than counting as the stored file.
    if (::lstat(target.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    released_ = true;
    if (created) *created = true;
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool released_ = false;
};

// Feed all bytes through update, then call hex once: it finalises the digest.
struct Sha256 {
  Sha256() : ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(std::string_view b) { EVP_DigestUpdate(ctx.get(), b.data(), b.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &size);
    return crypto::hexEncode(std::string_view(reinterpret_cast<char*>(digest), size));
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx;
};

// Reads until n bytes or the end.
Result<std::string> readUpTo(ByteReader& reader, size_t n) {
  std::string out(n, '\0');
  size_t have = 0;
  // A reader may return less than asked for; without the loop a short first read would leave
  // DetectUpload with too few bytes to judge.
  while (have < n) {
    auto got = reader.read(out.data() + have, n - have);
    if (!got) return got.error();
    if (*got == 0) break;
    have += *got;
  }
  out.resize(have);
  return out;
}

// The first `n` hexadecimal characters of a digest of `data` keyed with the site's secret.
std::string siteKeyedDigest(const std::string& data, size_t n) {
  ConfigPtr cfg = config::Get();
  const std::string secret = cfg ? cfg->App.Secret : std::string();
  // The digest has 64 hexadecimal characters, the most n can yield. A changed secret gives new
  // uploads other names and rows other answer tags, while existing files are still found through
  // the paths in their records.
  return crypto::hmacSha256Hex(secret, data).substr(0, n);
}

// 16 hexadecimal characters that tell one member's file of some bytes from another's; without
// the site's secret nobody can name another member's file from the bytes alone.
std::string ownerTag(int64_t owner, const std::string& sha256_hex) {
  // The leading word keeps this digest apart from the one validatorsOf makes with the same secret,
  // and the line breaks keep the fields from running together.
  return siteKeyedDigest("attach-file\n" + sha256_hex + "\n" + std::to_string(owner), 16);
}

// The time and tag of a row's file answers: the row's upload time and a tag of the row. Rows of
// several members may name one stored file (stored so before each upload had a file of its
// own), whose own time and identity are those of the first upload; a row's answers tell only of
// the row. No row: the file's own.
std::optional<http::FileValidators> validatorsOf(const AttachRecord& record) {
  if (record.ID <= 0) return std::nullopt;
  // The tag changes when the row's id, upload time or size does, and says nothing of which stored
  // file lies behind it.
  const std::string tag =
      siteKeyedDigest("attach-answer\n" + std::to_string(record.ID) + "\n" +
                          std::to_string(record.CreatedAt) + "\n" + std::to_string(record.Bytes),
                      24);
  // An entity tag is a quoted string, hence the added quotes; a negative upload time is raised to
  // 0.
  return http::FileValidators{std::max<int64_t>(record.CreatedAt, 0), "\"" + tag + "\""};
}

// Works on text, so root must have no trailing slash and disk_path must begin with the same
// spelling of it. The root itself or a path elsewhere gives an empty string, which callers take as
// "not in the store".
std::string relativeToRoot(const std::string& disk_path, const std::string& root) {
  std::string prefix = root + "/";
  if (!disk_path.starts_with(prefix)) return "";
  return disk_path.substr(prefix.size());
}

}  // namespace

// "attach/a/../b?x=1" becomes "/attach/b": the query goes first, then the path is made absolute
// and its dot segments are resolved.
std::string NormalizeRequestPath(std::string_view path) {
  std::string p = cutAtQuery(trim(path));
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  return cleanAbsolutePath("/" + p);
}

std::optional<std::string> ValidatePublicPath(std::string_view public_path,
                                              const std::string& root) {
  std::string normalized = NormalizeRequestPath(public_path);
  // Matching comes after normalising, so the pattern judges the path that is really used, with no
  // ".." left in it.
  if (!RE2::FullMatch(normalized, publicPathPattern())) return std::nullopt;
  // 8 is the length of "/attach/"; the rest is the path below the root.
  std::string rest = normalized.starts_with("/attach/") ? normalized.substr(8) : normalized;
  std::string candidate = clean(root + "/" + rest);
  if (!insideRoot(candidate, root) || clean(candidate) == clean(root)) return std::nullopt;
  return candidate;
}

Result<LocalPaths> BuildLocalPaths(const std::string& root, const std::string& sha256_hex,
                                   std::string_view ext, int64_t owner) {
  std::string e = NormalizeExt(ext);
  if (e.empty()) return Error("扩展名无效");
  // The name is 32 digits of the content's hash, 16 of the owner's tag and the extension. The same
  // member storing the same bytes with the same extension on one day therefore gets the same path,
  // and moveTo keeps the first file; another member gets a different tag. The public, disk and
  // storage paths all share this relative part.
  std::string rel =
      todayFolder() + "/" + sha256_hex.substr(0, 32) + ownerTag(owner, sha256_hex) + e;
  return LocalPaths{"/attach/" + rel, root + "/" + rel, sha256_hex, "attachments/" + rel};
}

Error WriteLocalFile(const std::string& disk_path, std::string_view content) {
  std::string dir = fs::path(disk_path).parent_path().string();
  if (Error err = makeFolders(dir)) return err;
  TempFile temp(dir);
  // The order matters: the bytes are complete and the file closed before it takes its final name,
  // so a reader does not meet a partly written file there. The first failing step stops the chain
  // and its errno is reported.
  if (!temp.ok() || !temp.write(content) || !temp.close() || !temp.moveTo(disk_path)) {
    return Error(std::strerror(errno));
  }
  return {};
}

// An empty path or a missing file counts as success, so a removal can be repeated.
Error RemoveLocalFile(const std::string& disk_path) {
  std::string path = trim(disk_path);
  if (path.empty()) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Error(std::strerror(errno));
  return {};
}

std::shared_ptr<const UploadCopy> UploadCopy::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Null is not fatal to an upload: it goes on without a copy, EnsureLocalFile then cannot restore
  // the file, and RemoveOwnLocalFile skips its identity check.
  if (fd < 0) return nullptr;
  // The new object owns the descriptor and closes it when the last shared pointer goes.
  return std::make_shared<const UploadCopy>(fd);
}

UploadCopy::~UploadCopy() { ::close(fd_); }

namespace {

// Writes the bytes of `copy` to `target` through a temporary file renamed into place; a file
// that stands at target by then is kept.
Error writeFromCopy(const UploadCopy& copy, const std::string& target) {
  const std::string dir = fs::path(target).parent_path().string();
  if (Error err = makeFolders(dir)) return err;
  TempFile temp(dir);
  if (!temp.ok()) return Error(std::strerror(errno));
  std::string buffer(kCopyBuffer, '\0');
  for (off_t offset = 0;;) {
    // pread takes its own offset and leaves the descriptor's position alone, so several holders of
    // one copy can read it at the same time.
    const ssize_t got = ::pread(copy.fd(), buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(std::strerror(errno));
    if (got == 0) break;
    if (!temp.write(std::string_view(buffer.data(), static_cast<size_t>(got)))) {
      return Error(std::strerror(errno));
    }
    offset += got;
  }
  if (!temp.close() || !temp.moveTo(target)) return Error(std::strerror(errno));
  return {};
}

}  // namespace

// Puts the stored file back from the upload's open copy when it has gone. An existing regular file
// is left untouched with restored false, and a record without a local path is no error.
Error EnsureLocalFile(const AttachRecord& record, const AttachResult& upload, bool* restored) {
  if (restored) *restored = false;
  const std::string disk = ResolveLocalDiskPath(&record);
  if (disk.empty()) return {};
  struct stat st {};
  if (::lstat(disk.c_str(), &st) == 0) {
    return S_ISREG(st.st_mode) ? Error() : Error(disk + " is not a regular file");
  }
  // Only a missing file is written again; after another error, such as a refused permission, the
  // state of the path is unknown.
  if (errno != ENOENT) return Error(disk + ": " + std::strerror(errno));
  if (!upload.LocalCopy) return Error(disk + " is missing and this upload kept no copy");
  if (Error err = writeFromCopy(*upload.LocalCopy, disk)) {
    return Error(disk + ": " + err.message());
  }
  if (restored) *restored = true;
  return {};
}

// True means this call removed the file; false means there was nothing of this upload to remove.
Result<bool> RemoveOwnLocalFile(const AttachResult& upload) {
  // Without NewlyStored the target stood there before this upload, so it belongs to an earlier one
  // and must stay.
  if (!upload.NewlyStored) return false;
  AttachRecord record;
  record.StoragePath = upload.StoragePath;
  record.PublicURL = upload.PublicURL;
  const std::string disk = ResolveLocalDiskPath(&record);
  if (disk.empty()) return false;
  if (upload.LocalCopy) {
    // The stored file may have been removed and written again by another upload since.
    struct stat stored {}, copy {};
    // Renaming keeps the inode, so the copy opened from the temporary file and the stored file
    // agree in device and inode. A file written there later has another inode and is left alone;
    // the open copy keeps its own number from being reused.
    if (::lstat(disk.c_str(), &stored) != 0 || ::fstat(upload.LocalCopy->fd(), &copy) != 0 ||
        stored.st_dev != copy.st_dev || stored.st_ino != copy.st_ino) {
      return false;
    }
  }
  if (::unlink(disk.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return Error(disk + ": " + std::strerror(errno));
  }
  return true;
}

int SweepStaleLocalTempFiles() {
  // A younger temporary file may belong to an upload still being written, so only those last
  // modified before the cutoff go.
  const int64_t cutoff = now() - kUploadTaskLifeSec;
  std::error_code ec;
  int removed = 0;
  auto it = fs::recursive_directory_iterator(LocalRoot(),
                                             fs::directory_options::skip_permission_denied, ec);
  // An error ends the walk without being reported; the count then covers what was removed up to
  // that point.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kTempPrefix)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= cutoff) {
      continue;
    }
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

void ForEachLocalStoredFile(int64_t modified_before,
                            const std::function<bool(const LocalStoredFile&)>& visit) {
  // Matched against the path below the root, in lower case only, as BuildLocalPaths writes it;
  // temporary files and anything else in the folder are passed over.
  static const RE2 stored_name(R"re(\d{4}/\d{2}/\d{2}/[a-f0-9]{16,64}\.[a-z0-9]+)re");
  const std::string root = LocalRoot();
  std::error_code ec;
  auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied,
                                             ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string disk = it->path().string();
    const std::string rel = relativeToRoot(disk, root);
    if (rel.empty() || !RE2::FullMatch(rel, stored_name)) continue;
    struct stat st {};
    // Files modified at or after the given time are skipped, which leaves out uploads whose record
    // may not be written yet.
    if (::lstat(disk.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime >= modified_before) {
      continue;
    }
    // The visitor ends the walk by returning false.
    if (!visit(LocalStoredFile{disk, "attachments/" + rel, "/attach/" + rel})) return;
  }
}

Result<bool> RemoveLocalFileWrittenBefore(const std::string& disk_path, int64_t modified_before) {
  struct stat st {};
  if (::lstat(disk_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Error(disk_path + ": " + std::strerror(errno));
  }
  // The time is read again here because the file may have been replaced since it was listed. With
  // modified_before 1000, a file of 999 is removed and one of 1000 stays.
  if (!S_ISREG(st.st_mode) || st.st_mtime >= modified_before) return false;
  if (::unlink(disk_path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return Error(disk_path + ": " + std::strerror(errno));
  }
  return true;
}

// The storage path is tried first and the public URL second. An empty result means no local file:
// Delete takes it as done, while ServeLocal reports an error.
std::string ResolveLocalDiskPath(const AttachRecord* record) {
  if (!record) return "";
  const std::string root = LocalRoot();
  std::string storage = trim(record->StoragePath);
  if (!storage.empty()) {
    // 12 is the length of "attachments/", so "attachments/2024/01/02/ab.png" becomes
    // "2024/01/02/ab.png" below the root.
    if (storage.starts_with("attachments/")) storage.erase(0, 12);
    if (storage.starts_with("/attachments/")) storage.erase(0, 13);
    std::string candidate = clean(root + "/" + storage);
    // A storage path need not fit the dated pattern, but it must end up below the root and not be
    // the root itself; otherwise the public URL is tried.
    if (candidate != clean(root) && insideRoot(candidate, root)) return candidate;
  }
  std::string url = trim(record->PublicURL);
  if (!url.empty()) {
    if (auto disk = ValidatePublicPath(url, root)) return *disk;
  }
  return "";
}

// Opens the path one part at a time from the root, each relative to the folder just opened, so a
// symbolic link at any level below the root is refused. For "2024/01/02/ab.png" that is three
// folders and then the file.
Error checkStoredFile(const std::string& disk_path, std::string* head) {
  const std::string root = LocalRoot();
  std::string rel = relativeToRoot(disk_path, root);
  if (rel.empty()) return Error("outside the store");
  // O_PATH gives a handle that serves only to look up names, which needs no read permission on the
  // folder. The root itself may be a symbolic link.
  int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Error(std::strerror(errno));
  size_t start = 0;
  Error failure;
  while (!failure) {
    size_t slash = rel.find('/', start);
    std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") {
      failure = Error("bad path");
      break;
    }
    const bool last = slash == std::string::npos;
    // O_NONBLOCK keeps the open from hanging when the last part is a pipe without a writer; the
    // fstat check then refuses it.
    int flags = O_CLOEXEC | O_NOFOLLOW | (last ? O_RDONLY | O_NONBLOCK : O_PATH | O_DIRECTORY);
    int next = ::openat(dir, part.c_str(), flags);
    ::close(dir);
    // Only one descriptor is held at a time: the parent has just been closed, and the new one is
    // closed in the next round or after the loop.
    dir = next;
    if (dir < 0) return Error(std::strerror(errno));
    if (last) {
      struct stat st {};
      if (::fstat(dir, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = Error("not a regular file");
      } else if (head) {
        head->assign(kHeadBytes, '\0');
        ssize_t got = ::pread(dir, head->data(), head->size(), 0);
        // A failed read leaves head empty and is not reported as an error.
        head->resize(got > 0 ? static_cast<size_t>(got) : 0);
      }
      break;
    }
    start = slash + 1;
  }
  if (dir >= 0) ::close(dir);
  return failure;
}

int64_t LocalDriver::MaxBytes() const {
  // 8388608 bytes are 8 MiB.
  return CapMaxBytes(SettingInt64("local_attach_max_bytes", 8388608));
}

std::string LocalDriver::PublicURL(const AttachRecord* record) const {
  return record ? record->PublicURL : "";
}

// Does not look for other rows naming the same file; that must be settled before the call.
Error LocalDriver::Delete(const CallContext&, const AttachRecord& record) {
  std::string disk = ResolveLocalDiskPath(&record);
  if (disk.empty()) return {};
  return RemoveLocalFile(disk);
}

Result<AttachResult> LocalDriver::UploadLocal(const CallContext&, int64_t user_id,
                                              const std::string& filename, ByteReader& reader,
                                              int64_t declared_size) {
  const int64_t general = MaxBytes();
  const int64_t media = MediaMaxBytes();
  // Whether the media or the general limit applies is known only after the content is examined, so
  // the larger one bounds the copying and the right one is checked at the end.
  const int64_t upper = std::max(general, media);
  if (declared_size > upper) return Error("文件超过大小限制");

  auto head = readUpTo(reader, kHeadBytes);
  if (!head) return Error("读取失败");
  if (head->empty()) return Error("文件超过大小限制或为空");

  const std::string name = SafeOriginalFilename(filename);
  auto detected = DetectUpload(*head, name, AllowedImageExts(), AllowedFileExts(),
                               AllowedMediaExts());
  if (!detected) return detected.error();
  std::string ext = detected->ext;
  // An image named .jpeg keeps that spelling instead of the detected extension, provided the image
  // list allows it.
  if (detected->kind == "image" && extOfName(name) == ".jpeg" &&
      AllowedImageExts().contains(".jpeg")) {
    ext = ".jpeg";
  }

  const std::string root = LocalRoot();
  const std::string day_dir = root + "/" + todayFolder();
  // The member's answer stays the same; the log says what happened.
  auto unwritable = [&](const std::string& path, const std::string& error) {
    logStoreFailure(root, path, error);
    return Error("写入失败");
  };
  if (Error err = makeFolders(day_dir)) return unwritable(day_dir, err.message());
  TempFile temp(day_dir);
  if (!temp.ok()) return unwritable(day_dir, std::strerror(errno));

  Sha256 hash;
  int64_t total = 0;
  // The head has already been taken from the reader, so it must go through the loop as the first
  // chunk or the hash, size and file would lack it. With full reads, 300000 bytes pass as 64,
  // 262144 and 37792.
  std::string buffer = std::move(*head);
  for (;;) {
    total += static_cast<int64_t>(buffer.size());
    // The bytes are counted as they arrive, before they are written, so a wrong declared size
    // cannot make the temporary file grow past the upper limit.
    if (total > upper) return Error("文件超过大小限制或为空");
    hash.update(buffer);
    if (!temp.write(buffer)) return unwritable(temp.path(), std::strerror(errno));
    buffer.resize(kCopyBuffer);
    auto got = reader.read(buffer.data(), buffer.size());
    if (!got) return Error("读取失败");
    if (*got == 0) break;
    // Cuts the buffer to what was read, or old bytes would be hashed and written too.
    buffer.resize(*got);
  }
  // With a general limit of 8 MiB and a media limit of 50 MiB, a 20 MiB document passes the loop
  // and is refused here; the temporary file goes with it.
  const int64_t limit = detected->kind == "media" ? media : general;
  if (total > limit) return Error("文件超过大小限制");
  if (!temp.close()) return unwritable(temp.path(), std::strerror(errno));
  // Open before it is moved: the handle keeps the bytes whatever becomes of the stored file.
  std::shared_ptr<const UploadCopy> copy = UploadCopy::open(temp.path());

  // The name depends on the hash of all the bytes, so the paths can be built only now.
  auto paths = BuildLocalPaths(root, hash.hex(), ext, user_id);
  if (!paths) return paths.error();
  bool created = false;
  if (!insideRoot(paths->disk_path, root)) return Error("写入失败");
  if (!temp.moveTo(paths->disk_path, &created)) {
    return unwritable(paths->disk_path, std::strerror(errno));
  }

  AttachResult result;
  // Derived from the content alone, so two members uploading the same bytes get the same key
  // although their files differ.
  result.AttachKey = "local_" + paths->sha256.substr(0, 16);
  result.Driver = "local";
  result.Filename = name;
  result.PublicURL = paths->public_url;
  result.Mime = detected->mime;
  result.Ext = ext.substr(1);
  result.Bytes = total;
  result.StoragePath = paths->storage_path;
  // No smaller picture is made: an image is its own thumbnail, and other kinds have none.
  result.ThumbURL = detected->kind == "image" ? paths->public_url : "";
  result.SHA256 = paths->sha256;
  // False when moveTo kept a file already there; RemoveOwnLocalFile depends on this to spare it.
  result.NewlyStored = created;
  result.LocalCopy = std::move(copy);
  return result;
}

Error LocalDriver::ServeLocal(http::Response& res, const http::Request& req,
                              const AttachRecord& record) const {
  std::string disk = ResolveLocalDiskPath(&record);
  if (disk.empty()) return Error("file does not exist");
  // Checked before a header is set, so the caller gets an untouched response along with this
  // error.
  if (Error err = checkStoredFile(disk, nullptr)) return err;
  if (!res.headers.has("Content-Type")) {
    res.setHeader("Content-Type", record.Mime.empty() ? "application/octet-stream" : record.Mime);
  }
  // Headers set by the caller win. The default day of public caching applies only when the caller
  // has set neither a disposition nor a caching rule.
  if (!res.headers.has("Content-Disposition") && !res.headers.has("Cache-Control")) {
    res.setHeader("Cache-Control", "public, max-age=86400");
  }
  const std::string root = LocalRoot();
  const std::optional<http::FileValidators> own = validatorsOf(record);
  // The validators are passed by pointer to a local and hold only for this call; null makes the
  // answer use the file's own time and identity.
  http::serveDir(req, res, root, relativeToRoot(disk, root), own ? &*own : nullptr);
  // The file may vanish between the check and the serving, which then shows as a 404.
  if (res.status == 404) return Error("file does not exist");
  return {};
}

}  // namespace nb::attachdrv
