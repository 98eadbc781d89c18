/*
 * Runs one package download at a time on a detached thread and keeps a status record that other
 * threads can read. A start claims the busy slot, looks the package up and launches the worker,
 * which makes several attempts through libcurl, each continuing from the bytes already in the part
 * file. The curl callbacks check the answer, write the body and report progress; then the digest
 * is checked and the part file takes the package's name. Status changes pass through setOTAStatus,
 * which edits the shared record under its mutex and then writes it to disk. Cancelling sets a
 * shared atomic flag that the callbacks and the attempt loop poll.
 */
#include "upgrade/ota_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "core/config/config.h"
#include "hub/download_policy.h"
#include "platform/base/log.h"
#include "upgrade/package_files.h"

namespace nb::upgrade {
namespace fs = std::filesystem;
namespace {

// Five attempts have four pauses between them, 2, 4, 6 and 8 seconds, so about 20 seconds of
// waiting in all before the error is final.
constexpr int kAttempts = 5;
constexpr size_t kBufferBytes = 32 * 1024;
// With neither an announced size nor a length from the source, a download stops here.
constexpr int64_t kUnannouncedLimitBytes = int64_t{2} * 1024 * 1024 * 1024;
// Relative to the working directory. persistOTAStatus creates only the "cache" folder, so a
// different folder here needs a change there too.
constexpr const char* kStatusFile = "cache/ota-download.json";

using Cancel = std::shared_ptr<std::atomic<bool>>;

// The two job fields have different spans: busy is set before the package lookup, while cancel
// exists only from just before the worker starts. clearBusy resets both together.
struct DownloadState {
  std::mutex mutex;  // guards everything below
  otaDownloadStatus status;
  bool busy = false;
  Cancel cancel;
  DownloadEnvironment env = defaultDownloadEnvironment();
};

// The mutex inside is not recursive: code that holds it must use state() directly and must not
// call currentEnv, setOTAStatus or otaStatusSnapshot.
DownloadState& state() {
  static DownloadState s;
  return s;
}

std::mutex persist_mutex;  // one writer of the status file at a time

DownloadEnvironment currentEnv() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().env;
}

// Writes the record as it is now (not a stale copy) through a temporary file and a rename.
void persistOTAStatus() {
  // Lock order is persist_mutex first, then the state mutex. setOTAStatus lets go of the state
  // mutex before it calls here; holding it would deadlock.
  std::lock_guard<std::mutex> file_lock(persist_mutex);
  fs::path dir;
  otaDownloadStatus copy;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Copied only once the file lock is held. If two threads change the record at nearly the same
    // time, whichever writes last still writes the newest record.
    copy = state().status;
    dir = state().env.working_dir();
  }
  std::error_code ec;
  fs::create_directories(dir / "cache", ec);
  const fs::path target = dir / kStatusFile;
  const fs::path tmp = target.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    // A failed write leaves the previous status file untouched, and the record in memory stays
    // valid. Callers are not told.
    if (!out) return;
    out << Value(copy).dump();
    out.flush();
    if (!out) return;
  }
  fs::permissions(tmp, fs::perms(0644), ec);
  // The temporary file lies in the same folder, so the rename swaps it in whole and a reader does
  // not meet half-written JSON.
  fs::rename(tmp, target, ec);
}

// Applies a change under the mutex, stamps it and mirrors it to the status file. A change
// that `only_if` refuses is skipped (nothing written).
void setOTAStatus(const std::function<void(otaDownloadStatus&)>& change,
                  const std::function<bool()>& only_if = nullptr) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // only_if runs with the mutex held, so its answer still holds when the change is applied. It
    // may read state() but must not lock.
    if (only_if && !only_if()) return;
    otaDownloadStatus& s = state().status;
    if (s.State.empty()) s.State = "idle";
    change(s);
    if (s.State.empty()) s.State = "idle";
    // Stamped after the change because some changes replace the whole record, which would wipe an
    // earlier stamp.
    s.UpdatedAt = state().env.unix_now();
  }
  persistOTAStatus();
}

int64_t fileSizeOr(const fs::path& path, int64_t fallback) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? fallback : static_cast<int64_t>(size);
}

// ---- One attempt ---------------------------------------------------------------------------

struct Attempt {
  // Borrowed, like env below; both must outlive the attempt. The curl handle belongs to
  // otaDownloadOnce.
  const hubOTAPackage* pkg = nullptr;
  fs::path part;
  // Bytes that were in the part file before this request. received counts this request alone, so
  // offset + received is the position in the package.
  int64_t offset = 0;
  Cancel cancel;
  // An empty speed means no new measurement, and the record keeps its last value.
  std::function<void(int64_t received, int64_t total, std::optional<int64_t> speed)> progress;
  std::function<void()> restarted_from_zero;
  const DownloadEnvironment* env = nullptr;
  CURL* handle = nullptr;

  int fd = -1;
  bool started = false;
  long status = 0;
  // -1 means no Content-Range was seen. An offset is not negative, so a 206 without that header
  // fails the comparison in startBody.
  int64_t content_range_start = -1;
  // Expected size of the whole package, 0 when unknown; limit is the largest size the part file
  // may reach.
  int64_t total = 0;
  int64_t limit = 0;
  int64_t received = 0;
  double last_tick = 0;
  double window_start = 0;
  int64_t window_bytes = 0;
  std::string failure;

  ~Attempt() {
    // Covers attempts that fail midway. Closing the descriptor also drops the flock, which the
    // next attempt needs to take again.
    if (fd >= 0) ::close(fd);
  }
};

// curl calls this once for each header line, and any return value other than the full byte count
// aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  std::string line(data, size * count);
  std::string lower = line;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // One request can bring several header blocks, such as an interim 100 answer before the real
  // one, and a range from an earlier block must not count.
  if (lower.rfind("http/", 0) == 0) a->content_range_start = -1;  // a new answer's headers
  if (lower.rfind("content-range:", 0) == 0) {
    const size_t bytes = lower.find("bytes ");
    if (bytes != std::string::npos) {
      // "content-range: bytes 1000-4999/5000" gives 1000, as the number ends at the dash.
      a->content_range_start = std::strtoll(lower.c_str() + bytes + 6, nullptr, 10);
    }
  }
  return size * count;
}

bool openPart(Attempt* a) {
  // A resume opens without O_CREAT: if the part file has vanished, the open fails, where a new
  // file would get a hole in place of its first bytes.
  const int flags = a->offset > 0 ? O_WRONLY : (O_WRONLY | O_CREAT | O_TRUNC);
  a->fd = ::open(a->part.c_str(), flags | O_CLOEXEC, 0644);
  if (a->fd < 0) {
    a->failure = "open " + a->part.filename().string() + ": " + std::strerror(errno);
    return false;
  }
  // Another process downloading into the same folder holds the lock.
  if (::flock(a->fd, LOCK_EX | LOCK_NB) != 0) {
    a->failure = "part file is locked by another download";
    return false;
  }
  if (a->offset == 0 && ::ftruncate(a->fd, 0) != 0) {
    a->failure = std::string("truncate: ") + std::strerror(errno);
    return false;
  }
  if (::lseek(a->fd, a->offset, SEEK_SET) < 0) {
    a->failure = std::string("seek: ") + std::strerror(errno);
    return false;
  }
  // Timing starts with the first body bytes, so connecting and waiting for the answer do not lower
  // the measured speed.
  a->last_tick = a->env->monotonic_seconds();
  a->window_start = a->last_tick;
  return true;
}

// The answer's head is complete when the first body bytes arrive: check it and open the file.
bool startBody(Attempt* a) {
  CURL* h = a->handle;
  a->started = true;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a->status);
  // A 200 to a range request means the source sends the whole file from byte 0. The old part is
  // dropped and offset cleared before openPart, which then creates a new file.
  if (a->offset > 0 && a->status == 200) {
    std::error_code ec;
    fs::remove(a->part, ec);
    a->offset = 0;
    a->restarted_from_zero();
  }
  // Redirects end here too, since curl is told not to follow them.
  if (a->status != 200 && a->status != 206) {
    a->failure = fmt::format("下载失败 HTTP {}", a->status);
    return false;
  }
  // Appending a range that starts elsewhere would corrupt the file without any write error.
  if (a->status == 206 && a->content_range_start != a->offset) {
    a->failure = "下载失败：续传位置不符";
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const int64_t size = a->pkg->Size;
  if (length > 0) {
    // For a 206 the length covers only the remainder: offset 1000 and length 4000 give 5000. For a
    // 200 the package's own size wins over the length from the source.
    a->total = a->status == 206 ? a->offset + length : (size != 0 ? size : length);
  } else {
    a->total = size;
  }
  a->limit = size > 0 ? size : (a->total > 0 ? a->total : kUnannouncedLimitBytes);
  // Where this answer would end in the file. With a package size of 5000, offset 1000 and length
  // 4500 it is 5500, and the attempt stops before the file is opened.
  const int64_t announced_end = length > 0 ? (a->status == 206 ? a->offset + length : length) : 0;
  if (announced_end > a->limit) {
    a->failure = "下载失败：文件大小超过声明";
    return false;
  }
  return openPart(a);
}

// Reports at most every half second, because each accepted one rewrites the status file. Speed has
// its own window of at least a second: 3,000,000 bytes in 1.5 seconds give 2,000,000 per second.
// The final report skips the throttle and sets the speed to 0.
void report(Attempt* a, bool final_report) {
  const double now = a->env->monotonic_seconds();
  if (final_report) {
    a->progress(a->offset + a->received, a->total, 0);
    return;
  }
  if (now - a->last_tick < 0.5) return;
  a->last_tick = now;
  std::optional<int64_t> speed;
  const double window = now - a->window_start;
  if (window >= 1.0) {
    speed = static_cast<int64_t>(static_cast<double>(a->window_bytes) / window);
    a->window_start = now;
    a->window_bytes = 0;
  }
  a->progress(a->offset + a->received, a->total, speed);
}

// Returning fewer bytes than were offered makes curl stop with a general write error, so the real
// cause is put in failure first, except on a cancel, which otaDownloadOnce tests by itself.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Attempt*>(user);
  const size_t bytes = size * count;
  if (a->cancel->load()) return 0;
  if (!a->started && !startBody(a)) return 0;
  // Tested before writing, so the part file does not grow past the limit even when the source
  // announced no length.
  if (a->offset + a->received + static_cast<int64_t>(bytes) > a->limit) {
    a->failure = "下载失败：文件大小超过声明";
    return 0;
  }
  size_t written = 0;
  while (written < bytes) {
    // write may take only part of the block or be interrupted by a signal; the loop goes on from
    // the first unwritten byte.
    const ssize_t n = ::write(a->fd, data + written, bytes - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      a->failure = std::string("write: ") + std::strerror(errno);
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  // Counted only after the whole block is on file. If a write fails midway the file may be longer
  // than this sum, which is why a retry measures the file.
  a->received += static_cast<int64_t>(bytes);
  a->window_bytes += static_cast<int64_t>(bytes);
  report(a, false);
  return bytes;
}

// curl also calls this while no data arrives, so a cancel takes effect on a stalled connection,
// where onBody is not called. A non-zero result aborts the transfer.
int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Attempt*>(user)->cancel->load() ? 1 : 0;
}


// Makes one request and returns an empty error on success. Bytes written before a failure stay in
// the part file for the next attempt.
nb::Error otaDownloadOnce(Attempt& a) {
  std::optional<hub::CheckedDownloadAddress> checked = hub::checkDownloadAddress(a.pkg->URL);
  if (!checked) return nb::Error("升级包下载地址无效（须为公网 http/https，禁止内网地址）");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return nb::Error("curl_easy_init failed");
  CURL* h = curl.get();
  // curl stores only the pointer to a list, so pin and headers must live until curl_easy_perform
  // has returned.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pin(nullptr, &curl_slist_free_all);
  const std::string entry = hub::curlResolveEntry(*checked);
  if (!entry.empty()) pin.reset(curl_slist_append(nullptr, entry.c_str()));
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                      &curl_slist_free_all);
  if (a.offset > 0) {
    headers.reset(curl_slist_append(nullptr, fmt::format("Range: bytes={}-", a.offset).c_str()));
  }
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, checked->url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, checked->scheme.c_str());
  // A redirect target would not have passed checkDownloadAddress. A 302 therefore ends the attempt
  // as an HTTP failure.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (pin) curl_easy_setopt(h, CURLOPT_RESOLVE, pin.get());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Keeps curl from using signals for its timeouts, which does not work well outside a
  // single-threaded program.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kBufferBytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
  // curl leaves the transfer callback off by default; without this line onTransferInfo would not
  // run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &a);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  a.handle = h;
  const CURLcode code = curl_easy_perform(h);
  // The most specific cause goes first: a cancel and a callback's own failure both surface in code
  // as a general abort, whose text would hide them.
  if (a.cancel->load()) return nb::Error("已取消");
  if (!a.failure.empty()) return nb::Error(a.failure);
  if (code != CURLE_OK) {
    return nb::Error(error_text[0] ? error_text : curl_easy_strerror(code));
  }
  if (!a.started) {  // an answer without a body
    // onBody did not run, so the status is still unchecked and no file is open. Without this call
    // an empty 404 would pass as success.
    if (!startBody(&a)) return nb::Error(a.failure);
  }
  // curl only compares the body with the length the source gave. If the package size is 5000 and a
  // 200 answer announces and delivers 4000, curl is content and this test fails the attempt.
  if (a.total > 0 && a.offset + a.received < a.total) {
    return nb::Error(fmt::format("下载中断：已收到 {} / {} 字节", a.offset + a.received, a.total));
  }
  ::fsync(a.fd);
  const int fd = a.fd;
  // Cleared before closing so that the destructor does not close the same number again, which
  // another thread may have been given by then.
  a.fd = -1;
  if (::close(fd) != 0) return nb::Error(std::string("close: ") + std::strerror(errno));
  report(&a, true);
  return {};
}

// ---- Check and move ------------------------------------------------------------------------

nb::Error otaReplaceFile(const fs::path& part, const fs::path& final_path,
                         const DownloadEnvironment& env) {
  // Tries the rename eight times, with pauses of 80, 160 and so on up to 560 ms (2.24 seconds
  // together), then falls back to copying. When both fail, the part file is still there.
  std::error_code ec;
  fs::remove(final_path, ec);
  std::error_code rename_ec;
  for (int tried = 0; tried < 8; ++tried) {
    if (tried > 0) {
      env.sleep(std::chrono::milliseconds(80 * tried));
      fs::remove(final_path, ec);
    }
    fs::rename(part, final_path, rename_ec);
    if (!rename_ec) return {};
  }
  std::error_code copy_ec;
  fs::copy_file(part, final_path, fs::copy_options::overwrite_existing, copy_ec);
  if (copy_ec) {
    // A broken copy must not stay under the final name, where findCompletePackage would take it
    // for a finished package.
    fs::remove(final_path, ec);
    return nb::Error(rename_ec.message() + "; copy fallback: " + copy_ec.message());
  }
  // The package is already in place here, so a part file that cannot be removed is logged and does
  // not fail the job.
  if (!fs::remove(part, ec) || ec) logf("[ota] copy fallback left part file: {}", ec.message());
  return {};
}

// The digest is checked before the move, so a part that does not match is not given the package's
// name.
nb::Error finalizeWith(const fs::path& part, const fs::path& final_path,
                       const std::string& expected, const DownloadEnvironment& env) {
  if (!fs::exists(part)) return nb::Error("找不到未完成文件");
  const DigestCheck check = verifyOTAFileSHA256(part, expected);
  // An empty digest means the file could not be read; it shares the message for a missing file.
  if (check.sha256.empty()) return nb::Error("找不到未完成文件");
  if (!check.ok) return nb::Error("SHA256 校验失败");
  if (nb::Error moved = otaReplaceFile(part, final_path, env)) {
    return nb::Error("落盘失败: " + moved.message());
  }
  return {};
}

// ---- Worker --------------------------------------------------------------------------------

bool stillCurrent(const Cancel& cancel) { return !cancel->load(); }

void finishWithCheck(const hubOTAPackage& pkg, const fs::path& part, const fs::path& final_path,
                     const Cancel& cancel, const DownloadEnvironment& env) {
  if (nb::Error failed = finalizeWith(part, final_path, pkg.SHA256, env)) {
    setOTAStatus([&](otaDownloadStatus& s) { s.State = "error"; s.Error = failed.message(); },
                 [&] { return stillCurrent(cancel); });
    return;
  }
  // Without an announced size the moved file is measured. If that fails too, -1 leaves the Total
  // reached during the download.
  const int64_t total = pkg.Size >= 1 ? pkg.Size : fileSizeOr(final_path, -1);
  // No only_if here: the package is in place, so "done" also replaces a "paused" from a cancel
  // that came during the check.
  setOTAStatus([&](otaDownloadStatus& s) {
    s.State = "done";
    s.Filename = pkg.Filename;
    s.Percent = 100;
    if (total >= 0) s.Total = total;
    s.Received = s.Total;
    s.SpeedBPS = 0;
    s.Error.clear();
    s.NoRangeNotice.clear();
  });
}

void runOTADownload(const Cancel& cancel, const fs::path& dir, const hubOTAPackage& pkg,
                    bool log_requests, const DownloadEnvironment& env) {
  const fs::path part = dir / (pkg.Filename + ".part");
  const fs::path final_path = dir / pkg.Filename;
  int64_t offset = fileSizeOr(part, 0);
  // A part file longer than the package cannot be resumed: start again.
  if (pkg.Size >= 1 && offset > pkg.Size) {
    std::error_code ec;
    fs::remove(part, ec);
    offset = 0;
  }
  // A complete part from an earlier run needs no request and goes straight to the digest check.
  // With an unknown size this cannot be told, so a request is made.
  if (pkg.Size >= 1 && offset >= pkg.Size) {
    setOTAStatus([&](otaDownloadStatus& s) {
      s.State = "running";
      s.Received = offset;
      s.Total = pkg.Size;
      s.Percent = 100;
      s.SpeedBPS = 0;
      s.Error.clear();
      s.NoRangeNotice.clear();
    });
    return finishWithCheck(pkg, part, final_path, cancel, env);
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // The cancel may have come during the pause. CancelOTADownload writes the paused record
    // itself, so the worker just leaves.
    if (cancel->load()) return;
    Attempt a;
    a.pkg = &pkg;
    a.part = part;
    a.offset = offset;
    a.cancel = cancel;
    a.env = &env;
    a.progress = [&](int64_t received, int64_t total, std::optional<int64_t> speed) {
      // Guarded, because a report made just after a cancel would otherwise turn "paused" back into
      // "running".
      setOTAStatus(
          [&](otaDownloadStatus& s) {
            s.State = "running";
            s.Filename = pkg.Filename;
            s.Received = received;
            s.Total = total;
            // 1500 of 5000 gives 30. An unknown total shows 0, and the cap holds when more arrives
            // than the total says.
            s.Percent = total < 1 ? 0 : static_cast<int>(std::min<int64_t>(100, received * 100 / total));
            if (speed) s.SpeedBPS = *speed;
          },
          [&] { return stillCurrent(cancel); });
    };
    a.restarted_from_zero = [&] {
      setOTAStatus(
          [&](otaDownloadStatus& s) {
            s.NoRangeNotice = "源不支持断点续传，将重新下载";
            s.Received = 0;
          },
          [&] { return stillCurrent(cancel); });
    };
    const nb::Error failed = otaDownloadOnce(a);
    if (!failed) return finishWithCheck(pkg, part, final_path, cancel, env);
    if (cancel->load()) return;
    // An attempt can fail after its last byte was written, for example while closing the
    // connection. With 5000 of 5000 bytes on disk another request is pointless, and the digest
    // decides.
    if (pkg.Size >= 1 && fileSizeOr(part, 0) >= pkg.Size) {
      if (log_requests) logf("[ota] part complete after err ({}), finalize", failed.message());
      return finishWithCheck(pkg, part, final_path, cancel, env);
    }
    if (attempt == kAttempts) {
      setOTAStatus([&](otaDownloadStatus& s) { s.State = "error"; s.Error = failed.message(); },
                   [&] { return stillCurrent(cancel); });
      return;
    }
    if (log_requests) logf("[ota] download retry {}: {}", attempt, failed.message());
    env.sleep(std::chrono::seconds(2 * attempt));
    // Taken from the disk, not from the attempt's counters: a part of 1000 bytes that grew by 3000
    // makes the next request ask for "bytes=4000-".
    offset = fileSizeOr(part, offset);
  }
}

// Looks for the exact name first, then for a finished package of the same version. A directory
// that cannot be listed counts as holding none.
std::optional<std::string> findCompletePackage(const fs::path& dir, const std::string& name) {
  const std::string base = filepathBaseSafe(name);
  const std::string version = parseOTAVersionFromName(base);
  std::error_code ec;
  if (!base.empty() && fs::is_regular_file(dir / base, ec) && fs::file_size(dir / base, ec) > 0) {
    return base;
  }
  Result<std::vector<otaFileEntry>> scanned = scanOTAFiles(dir);
  if (!scanned) return std::nullopt;
  for (const otaFileEntry& entry : *scanned) {
    if (entry.IsPartial) continue;
    if (entry.Filename == base || (!version.empty() && entry.Version == version)) {
      return entry.Filename;
    }
  }
  return std::nullopt;
}

// Part files go as well: a full-size one left behind would make the worker skip the network and
// finalize the old bytes.
nb::Error removeForOverwrite(const fs::path& dir, const std::string& fresh,
                             const std::string& found) {
  for (const std::string& name : {filepathBaseSafe(fresh), filepathBaseSafe(found)}) {
    if (name.empty()) continue;
    for (const std::string& candidate : {name, name + ".part"}) {
      Result<fs::path> path = otaSafeJoin(dir, candidate);
      // Names outside the package rule are passed over, such as "x.zip.part.part" when the found
      // name already ends in ".part".
      if (!path) continue;
      std::error_code ec;
      fs::remove(*path, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) return nb::Error(ec.message());
    }
  }
  return {};
}

StartRefusal refusalOf(std::string message) {
  StartRefusal refusal;
  refusal.message = std::move(message);
  return refusal;
}

// The worker holds its own reference to the flag, so dropping this one does not end the flag's
// life early.
void clearBusy() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().busy = false;
  state().cancel.reset();
}

}  // namespace

// loadPersistedOTAStatus reads these same keys, so both must change together. Omitted texts come
// back as empty strings.
void to_json(Value& out, const otaDownloadStatus& s) {
  out = Value::object();
  out["state"] = s.State.empty() ? "idle" : s.State;
  if (!s.Filename.empty()) out["filename"] = s.Filename;
  out["received"] = s.Received;
  out["total"] = s.Total;
  out["percent"] = s.Percent;
  out["speed_bps"] = s.SpeedBPS;
  if (!s.Error.empty()) out["error"] = s.Error;
  out["updated_at"] = s.UpdatedAt;
  if (!s.NoRangeNotice.empty()) out["no_range_notice"] = s.NoRangeNotice;
}

DownloadEnvironment defaultDownloadEnvironment() {
  DownloadEnvironment env;
  env.lookup = [](bool log_requests) { return fetchHubOTAPackage(log_requests); };
  env.working_dir = [] {
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    return ec ? fs::path(".") : dir;
  };
  // Speed is measured on the steady clock, so setting the system time does not distort it; the
  // system clock only stamps the record.
  env.monotonic_seconds = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  env.unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return env;
}

// busy and cancel are left alone, and a worker already running keeps the copy of the environment
// it started with.
void setDownloadEnvironmentForTesting(DownloadEnvironment environment) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().env = std::move(environment);
  state().status = otaDownloadStatus{};
}

bool otaDownloadBusy() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().busy;
}

otaDownloadStatus otaStatusSnapshot() {
  std::lock_guard<std::mutex> lock(state().mutex);
  otaDownloadStatus copy = state().status;
  if (copy.State.empty()) copy.State = "idle";
  return copy;
}

void loadPersistedOTAStatus() {
  const fs::path path = currentEnv().working_dir() / kStatusFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  // Exceptions are off: broken JSON yields a discarded value, which is not an object, and the
  // record in memory stays as it was.
  const Value doc = Value::parse(in, nullptr, false);
  if (!doc.is_object()) return;
  // A key that is missing or has the wrong type gives an empty text or 0, so a damaged field does
  // not spoil the rest.
  auto text = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto number = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{0};
  };
  otaDownloadStatus loaded;
  loaded.State = text("state");
  if (loaded.State.empty()) loaded.State = "idle";
  loaded.Filename = text("filename");
  loaded.Received = number("received");
  loaded.Total = number("total");
  // Clamped before narrowing to int; 250 becomes 100.
  loaded.Percent = static_cast<int>(std::clamp<int64_t>(number("percent"), 0, 100));
  loaded.SpeedBPS = number("speed_bps");
  loaded.Error = text("error");
  loaded.UpdatedAt = number("updated_at");
  loaded.NoRangeNotice = text("no_range_notice");
  // Changed in memory only; the file still says "running" until the next setOTAStatus writes it.
  if (loaded.State == "running") {
    loaded.State = "paused";
    loaded.Error = "进程重启后请继续下载";
  }
  // The file was read without the mutex, so a start may have come meanwhile; busy is tested under
  // the same lock as the assignment.
  std::lock_guard<std::mutex> lock(state().mutex);
  if (state().busy) return;  // a download of this process is live: its record wins
  state().status = loaded;
}

std::optional<StartRefusal> StartOTADownload(bool log_requests, bool overwrite) {
  if (ConfigPtr cfg = config::Get(); cfg && cfg->App.Debug()) log_requests = true;
  DownloadEnvironment env;
  {
    // Testing and claiming the slot under one lock keeps two simultaneous starts from both going
    // on to the lookup.
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().busy) return refusalOf("已有下载任务进行中");
    state().busy = true;
    env = state().env;
  }
  // From here until the worker takes over, a refusal has to go through this helper; a plain return
  // would leave busy set and block later starts.
  auto refuse = [](StartRefusal refusal) -> std::optional<StartRefusal> {
    clearBusy();
    return refusal;
  };
  Result<hubOTAPackage> looked_up = env.lookup(log_requests);
  if (!looked_up) return refuse(refusalOf(looked_up.error().message()));
  hubOTAPackage pkg = *looked_up;
  const fs::path dir = env.working_dir();
  if (!otaAllowedBasename(pkg.Filename) || otaIsPartialName(pkg.Filename) ||
      !otaAllowedBasename(pkg.Filename + ".part")) {
    return refuse(refusalOf("文件名校验失败"));
  }
  if (std::optional<std::string> found = findCompletePackage(dir, pkg.Filename)) {
    if (!overwrite) {
      const std::string version = parseOTAVersionFromName(*found);
      return refuse(StartRefusal{fmt::format("{} 版本已存在", version.empty() ? "?" : version), true, *found,
                     version});
    }
    if (nb::Error removed = removeForOverwrite(dir, pkg.Filename, *found)) {
      return refuse(refusalOf("无法删除旧升级包：" + removed.message()));
    }
  }
  // A new flag for each run, so an earlier cancel cannot stop this one.
  Cancel cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // Published before the record says "running". In the other order a cancel could mark the
    // record paused without finding a flag to stop the worker.
    std::lock_guard<std::mutex> lock(state().mutex);
    state().cancel = cancel;
  }
  setOTAStatus([&](otaDownloadStatus& s) {
    s = otaDownloadStatus{};
    s.State = "running";
    s.Filename = pkg.Filename;
    s.Total = pkg.Size;
  });
  // Captures by value because the detached thread outlives this call. clearBusy comes last, so a
  // new start cannot overlap the worker's final status write.
  std::thread([cancel, dir, pkg = std::move(pkg), log_requests, env] {
    runOTADownload(cancel, dir, pkg, log_requests, env);
    clearBusy();
  }).detach();
  return std::nullopt;
}

// Returns without waiting for the worker. busy stays true until that thread ends, so a start made
// right away can still be refused; the part file is kept and a later start resumes it.
void CancelOTADownload() {
  Cancel cancel;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    cancel = state().cancel;
  }
  // Set before the record changes: a progress report that takes the mutex after the "paused" write
  // then sees the flag and is refused.
  if (cancel) cancel->store(true);
  setOTAStatus([](otaDownloadStatus& s) {
    // A finished or failed record keeps its state and only gets a new time stamp.
    if (s.State == "running") {
      s.State = "paused";
      s.Error = "已取消";
    }
  });
}

void DismissOTADownloadStatus() {
  // The condition is read under the same lock as the change (a start cannot slip in between).
  setOTAStatus([](otaDownloadStatus& s) { s = otaDownloadStatus{}; },
               [] { return !state().busy && state().status.State != "running"; });
}

nb::Error verifyAndFinalize(const fs::path& part, const fs::path& final_path,
                            const std::string& expected_sha256) {
  // The environment supplies just the pause between rename tries. The status record is not
  // touched.
  return finalizeWith(part, final_path, expected_sha256, currentEnv());
}

}  // namespace nb::upgrade
