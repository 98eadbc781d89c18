/*
 * Replaces the live ip2region database of one kind, v4 or v6, with the hub's current package. A
 * start call claims the busy flag, asks the hub for the package and hands it to a detached thread,
 * which streams the archive to disk while hashing it, compares the digest, unpacks the single
 * entry beside the target, renames it into place and reloads the lookup service. Progress flows
 * from the curl write callback into one status record, which shares its mutex with the busy flag
 * and is mirrored to a file. A second file remembers what was installed, and the status and check
 * answers build on it.
 */
#include "ipgeo/update/ipgeo_update.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/config/config.h"
#include "core/web/text.h"
#include "hub/download_policy.h"
#include "hub/hub_address.h"
#include "ipgeo/geo.h"
#include "ipgeo/pool.h"
#include "platform/base/log.h"
#include "platform/httpclient/http_client.h"

namespace nb::ipgeo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rewritten on each status change. Snapshots are answered from g_status in memory, not from this
// file.
constexpr const char* kStatusFile = "cache/ipgeo-download.json";
constexpr const char* kMetaFile = "cache/ipgeo_meta.json";
constexpr const char* kWorkDir = "cache/ipgeo-download";
// Caps the hub's JSON answer at 256 KiB; the package itself has its own limit,
// kMaxIpgeoPackageBytes.
constexpr size_t kHubBodyCap = 256 * 1024;

// Wall-clock seconds, for stamps that are stored or shown. Transfer speed uses the steady Clock
// instead, so that a clock adjustment cannot distort it.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Empty when the directory cannot be read; runIpgeoDownloadAndInstall refuses to go on in that
// case.
std::string workingDir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// ---- download status -------------------------------------------------------------------

struct Status {
  std::string state;
  std::string kind;
  std::string filename;
  int64_t received = 0;
  int64_t total = 0;
  int percent = 0;
  int64_t speed_bps = 0;
  std::string error;
  int64_t updated_at = 0;
};

// Guards both g_status and g_busy; g_idle is notified when g_busy falls back to false.
std::mutex g_status_mu;
std::condition_variable g_idle;
Status g_status;
// Wider than state "running": it is already set while StartIpgeoDownload is still asking the hub,
// when g_status holds the previous outcome.
bool g_busy = false;

// Takes the record by value, so that turning an empty state into "idle" leaves the shared one
// alone. Blank kind, filename and error are left out of the answer, while the numbers are present
// even when zero.
Value statusJSON(Status s) {
  if (s.state.empty()) s.state = "idle";
  Value v = {{"state", s.state}};
  if (!s.kind.empty()) v["kind"] = s.kind;
  if (!s.filename.empty()) v["filename"] = s.filename;
  v["received"] = s.received;
  v["total"] = s.total;
  v["percent"] = s.percent;
  v["speed_bps"] = s.speed_bps;
  if (!s.error.empty()) v["error"] = s.error;
  v["updated_at"] = s.updated_at;
  return v;
}

// Replaces the whole content. The mode is set after closing, so the file ends up 0644 whatever the
// process umask is.
void writeSmallFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  ::chmod(path.c_str(), 0644);
}

// Applies change under g_status_mu, stamps the time, then writes a copy to disk after the lock is
// released, so that readers do not wait for the disk. The mutex is not recursive: change must not
// call anything that locks it, such as ipgeoStatusSnapshot, and callers must not hold it.
template <typename Change>
void setIpgeoStatus(Change change) {
  Status copy;
  {
    std::lock_guard lock(g_status_mu);
    if (g_status.state.empty()) g_status.state = "idle";
    change(g_status);
    g_status.updated_at = unixNow();
    copy = g_status;
  }
  std::error_code ec;
  fs::create_directories("cache", ec);
  writeSmallFile(kStatusFile, statusJSON(copy).dump());
}

void clearBusy() {
  {
    std::lock_guard lock(g_status_mu);
    g_busy = false;
  }
  g_idle.notify_all();
}

// ---- hub package -------------------------------------------------------------------------

std::string textOf(const Value& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-numeric field counts as 0, and a fraction is cut toward zero: 12.9 gives 12.
int64_t intOf(const Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

// The last path element of the address's path: the package name when the hub gives none.
std::string filenameFromURL(const std::string& url) {
  // The query and fragment go first, since they may contain slashes themselves: a path
  // /files/v4.zip?from=a/b gives v4.zip. An address with a host but no path gives an empty name.
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  const size_t last = path.rfind('/');
  return last == std::string::npos ? path : path.substr(last + 1);
}

// Base name without any folder part, never "." or "..".
std::string baseNameSafe(std::string name) {
  // Backslashes count as separators too, so "..\x.zip" becomes "x.zip". A name ending in a slash
  // comes out empty, and the caller then makes up a name from the kind.
  std::replace(name.begin(), name.end(), '\\', '/');
  const size_t last = name.rfind('/');
  if (last != std::string::npos) name = name.substr(last + 1);
  name = trim(name);
  if (name == "." || name == "..") return "";
  return name;
}

// Only a non-object fails here. Missing fields or fields of the wrong type come out empty or 0,
// and the caller decides which of them it cannot do without.
Result<HubIpgeoPackage> parsePackage(const Value& data, const std::string& requested) {
  if (!data.is_object()) return Error("Hub 数据包解析失败");
  HubIpgeoPackage p;
  p.kind = toLower(trim(textOf(data, "kind")));
  if (p.kind.empty()) p.kind = requested;
  p.release_date = textOf(data, "release_date");
  p.published_at = intOf(data, "published_at");
  p.filename = trim(textOf(data, "filename"));
  p.package_url = trim(textOf(data, "package_url"));
  p.sha256 = toLower(trim(textOf(data, "sha256")));
  p.size_bytes = intOf(data, "size_bytes");
  p.title = textOf(data, "title");
  return p;
}

// The name the archive's entry must carry. Anything other than "v6" is treated as v4.
std::string kindFileName(const std::string& kind) {
  return kind == "v6" ? "ip2region_v6.xdb" : "ip2region_v4.xdb";
}

// ---- download ------------------------------------------------------------------------------

struct Progress {
  int64_t total = 0;
  int64_t recv = 0;
  Clock::time_point lastAt{};
  int64_t lastN = 0;
  int64_t speed = 0;

  // Called for each received piece, but publishes at most once per 200 ms, because each
  // publication rewrites the status file. The first call only sets the starting point for the
  // speed. With 1,000,000 bytes at the last report and 1,500,000 now, 250 ms later, the speed is
  // 2,000,000 bytes per second.
  void Write(size_t n) {
    recv += static_cast<int64_t>(n);
    const Clock::time_point now = Clock::now();
    if (lastAt == Clock::time_point{}) {
      lastAt = now;
      lastN = recv;
      return;
    }
    const auto elapsed = now - lastAt;
    if (elapsed < std::chrono::milliseconds(200)) return;
    speed = static_cast<int64_t>(static_cast<double>(recv - lastN) /
                                 std::chrono::duration<double>(elapsed).count());
    lastAt = now;
    lastN = recv;
    int percent = 0;
    // The transfer fills 0 to 90 percent and leaves the rest for the installation. With 10 MiB of
    // 50 MiB received, 10 * 90 / 50 gives 18. The cap holds even if total was announced too small,
    // a started transfer shows at least 1, and an unknown total leaves 0.
    if (total > 0) {
      percent = static_cast<int>(std::min<int64_t>(90, recv * 90 / total));
      if (percent == 0 && recv > 0) percent = 1;
    }
    setIpgeoStatus([&](Status& s) {
      s.state = "running";
      s.received = recv;
      s.total = total;
      s.percent = percent;
      s.speed_bps = speed;
    });
  }
};

// State shared between downloadPackage and onBody. The pointers are borrowed from downloadPackage
// and must outlive the transfer. The flags record why onBody stopped, because curl reports each
// such stop as the same write error.
struct Sink {
  CURL* curl = nullptr;
  std::FILE* file = nullptr;
  EVP_MD_CTX* digest = nullptr;
  Progress* progress = nullptr;
  const HubIpgeoPackage* pkg = nullptr;
  long status = 0;
  bool started = false;
  bool too_large = false;
  bool write_failed = false;
  int64_t received = 0;
};

// Curl calls this repeatedly with pieces of the body; returning fewer bytes than it was given
// aborts the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const size_t n = size * count;
  // The response headers are complete by the first piece, so status and length are checked here
  // once, before a byte is written. An error page is therefore not stored as a package.
  if (!sink.started) {
    sink.started = true;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &sink.status);
    if (sink.status != 200) return 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > kMaxIpgeoPackageBytes) {
      sink.too_large = true;
      return 0;
    }
    // The server's length wins; when it is unknown (-1) or 0, the size the hub registered serves
    // as the total for the percentage.
    sink.progress->total = announced >= 1 ? announced : sink.pkg->size_bytes;
    setIpgeoStatus([&](Status& s) {
      s.total = sink.progress->total;
      s.received = 0;
      s.percent = 0;
      s.speed_bps = 0;
    });
  }
  // Checked before writing, so the file stays within the cap even when the server announced no
  // length or a wrong one.
  if (sink.received + static_cast<int64_t>(n) > kMaxIpgeoPackageBytes) {
    sink.too_large = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, sink.file) != n) {
    sink.write_failed = true;
    return 0;
  }
  EVP_DigestUpdate(sink.digest, data, n);
  sink.received += static_cast<int64_t>(n);
  sink.progress->Write(n);
  return n;
}

// Finalizing ends the digest context, so this may be called once per download. Each byte gives two
// lowercase digits, 10 becoming "0a", so SHA-256 yields 64 characters.
std::string hexDigest(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// Streams the checked address into part_path: no redirects, connecting only to the addresses
// the policy checked, at most the size cap. Answers the byte count and the SHA-256 digest.
Result<std::pair<int64_t, std::string>> downloadPackage(const HubIpgeoPackage& pkg,
                                                         const std::string& part_path) {
  std::optional<hub::CheckedDownloadAddress> checked = hub::checkDownloadAddress(pkg.package_url);
  if (!checked) return Error("官方下载地址不安全，已拒绝");
  std::FILE* file = std::fopen(part_path.c_str(), "wb");
  if (!file) return Error(fmt::format("open {}: {}", part_path, std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                 &EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  Progress progress;
  Sink sink{curl.get(), file, digest.get(), &progress, &pkg};
  curl_slist* resolve = nullptr;
  // Pins the host to the addresses just checked. Without it curl would resolve the name again and
  // might get a different answer. Curl does not copy the list, so it is freed only after the
  // transfer.
  const std::string pin = hub::curlResolveEntry(*checked);
  if (!pin.empty()) resolve = curl_slist_append(resolve, pin.c_str());
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, checked->url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, checked->scheme.c_str());
  // A redirect is not followed; its status, such as 302, ends up in the HTTP error below.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 900L);
  // Keeps curl from using signals for timeouts, which is needed because this runs on a background
  // thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxIpgeoPackageBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(resolve);
  // Buffered bytes may reach the disk only at closing, so a failed close counts as a failed write.
  const bool closed = std::fclose(file) == 0;
  // With an empty body onBody was not called, and the status has to be read here.
  if (!sink.started) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &sink.status);

  // The order matters: a stop by onBody also makes code a write error, so the specific causes are
  // tested before the generic one. A status of 0 means no HTTP answer came, and falls through to
  // curl's own message.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) return Error("包体积超过上限");
  if (sink.status != 0 && sink.status != 200) return Error(fmt::format("下载 HTTP {}", sink.status));
  if (sink.write_failed || !closed) return Error(fmt::format("write {}: {}", part_path, std::strerror(errno)));
  if (code != CURLE_OK) {
    return Error(fmt::format("下载失败: {}", error_text[0] ? error_text : curl_easy_strerror(code)));
  }
  return std::pair{sink.received, hexDigest(digest.get())};
}

bool iequals(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }

}  // namespace

// ---- public operations ---------------------------------------------------------------------

std::string ipgeoConfiguredPath(const std::string& kind) {
  ConfigPtr cfg = config::Get();
  std::string path = cfg ? trim(kind == "v6" ? cfg->IPGeo.V6XdbPath : cfg->IPGeo.V4XdbPath) : "";
  if (path.empty()) path = kind == "v6" ? kDefaultV6XdbPath : kDefaultV4XdbPath;
  return path;
}

// Has three outcomes: an error, an empty optional when nothing is registered, or a package with
// address and digest filled in. Callers must test both levels.
Result<std::optional<HubIpgeoPackage>> fetchHubIpgeoPackage(const std::string& kind) {
  if (kind != "v4" && kind != "v6") return Error("kind 无效");
  httpclient::Call call;
  call.url = hub::officialHubAPIURL("/api/v1/ipgeo", {{"kind", kind}});
  call.timeout = std::chrono::seconds(25);
  call.max_body_bytes = kHubBodyCap;
  Result<httpclient::Answer> answer = httpclient::perform(call);
  if (!answer) return Error(fmt::format("连接官方 Hub 失败: {}", answer.error().message()));
  if (answer->status != 200) return Error(fmt::format("Hub 返回 HTTP {}", answer->status));
  // Parsing without exceptions gives a discarded value for bad JSON. After that, success must be
  // the boolean true; a string "true" is refused.
  Value envelope = Value::parse(answer->body, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) return Error("Hub 响应解析失败");
  auto success = envelope.find("success");
  if (success == envelope.end() || !success->is_boolean() || !success->get<bool>()) {
    const std::string message = trim(textOf(envelope, "message"));
    return Error(message.empty() ? "Hub 返回失败" : message);
  }
  auto data = envelope.find("data");
  if (data == envelope.end() || data->is_null()) return std::optional<HubIpgeoPackage>();
  Result<HubIpgeoPackage> pkg = parsePackage(*data, kind);
  if (!pkg) return pkg.error();
  if (pkg->package_url.empty() || pkg->sha256.empty()) return std::optional<HubIpgeoPackage>();
  // Refuses the address before any download is announced; downloadPackage applies its own check
  // again just before connecting.
  if (!hub::isAllowedOTAPackageURL(pkg->package_url)) return Error("官方下载地址不安全，已拒绝");
  if (pkg->filename.empty()) pkg->filename = filenameFromURL(pkg->package_url);
  return std::optional<HubIpgeoPackage>(std::move(*pkg));
}

Error StartIpgeoDownload(const std::string& raw_kind) {
  const std::string kind = toLower(trim(raw_kind));
  if (kind != "v4" && kind != "v6") return Error("kind 无效");
  {
    // Testing and setting the flag under one lock lets a single caller through. From here on each
    // way out must call clearBusy, or later downloads would be refused for good.
    std::lock_guard lock(g_status_mu);
    if (g_busy) return Error("已有 IP 库下载任务进行中");
    g_busy = true;
  }
  Result<std::optional<HubIpgeoPackage>> found = fetchHubIpgeoPackage(kind);
  if (!found || !*found) {
    clearBusy();
    return found ? Error("官方暂无登记该类型 IP 库") : found.error();
  }
  HubIpgeoPackage pkg = std::move(**found);
  // Resets the record first, so that the error and figures of an earlier run do not show up in
  // this one.
  setIpgeoStatus([&](Status& s) {
    s = Status{};
    s.state = "running";
    s.kind = kind;
    s.filename = pkg.filename;
    s.total = pkg.size_bytes;
  });
  // The thread owns its copy of the package, since this call returns while the download runs;
  // later failures show up only in the status and the log. The final state is set before
  // clearBusy, so whoever waits for idle finds the outcome already recorded.
  std::thread([pkg = std::move(pkg)] {
    Error err = runIpgeoDownloadAndInstall(pkg);
    setIpgeoStatus([&](Status& s) {
      if (err) {
        s.state = "error";
        s.error = err.message();
      } else {
        s.state = "done";
        s.percent = 100;
        s.error.clear();
      }
    });
    if (err) logf("[ipgeo] download of {} failed: {}", pkg.filename, err.message());
    clearBusy();
  }).detach();
  return {};
}

Error runIpgeoDownloadAndInstall(const HubIpgeoPackage& pkg) {
  const std::string wd = workingDir();
  if (wd.empty()) return Error("working directory unknown");
  std::error_code ec;
  const fs::path work = fs::path(wd) / kWorkDir;
  fs::create_directories(work, ec);
  if (ec) return Error(ec.message());
  // The hub's name is reduced to its last element, so the file stays inside the work folder. The
  // ".part" suffix marks an archive whose digest has not been confirmed yet.
  std::string name = baseNameSafe(pkg.filename);
  if (name.empty()) name = "ip2region_" + pkg.kind + ".zip";
  const std::string part = (work / (name + ".part")).string();
  const std::string zip_path = (work / name).string();
  fs::remove(part, ec);

  Result<std::pair<int64_t, std::string>> got = downloadPackage(pkg, part);
  if (!got) {
    fs::remove(part, ec);
    return got.error();
  }
  const auto [received, digest] = *got;
  // The digest was computed from the bytes as they arrived, so the file need not be read again.
  if (!iequals(digest, pkg.sha256)) {
    fs::remove(part, ec);
    return Error("SHA256 校验失败");
  }
  fs::remove(zip_path, ec);
  fs::rename(part, zip_path, ec);
  if (ec) {
    fs::remove(part, ec);
    return Error(ec.message());
  }
  // Sets the exact byte count, since the throttled reports may have missed the last pieces. The
  // 100 percent is left to StartIpgeoDownload, once the installation has succeeded.
  setIpgeoStatus([&](Status& s) {
    s.received = received;
    if (s.total < 1) s.total = received;
    s.percent = 90;
    s.speed_bps = 0;
  });

  // The package's kind decides the database it replaces; it is installed where the lookup
  // service reads it (the configured path, by default data/ip2region/), so that the reload
  // below loads the new file.
  const std::string kind = pkg.kind == "v6" ? "v6" : "v4";
  const std::string target = resolveIPGeoXdbPath(wd, ipgeoConfiguredPath(kind), "");
  fs::create_directories(fs::path(target).parent_path(), ec);
  if (ec) return Error(ec.message());
  if (Error err = extractIpgeoZipSingleXdb(zip_path, target, kindFileName(kind),
                                           kind == "v6" ? IPv6 : IPv4)) {
    return err;
  }
  fs::remove(zip_path, ec);
  (void)saveIpgeoMetaKind(kind, pkg.published_at, toLower(pkg.sha256), pkg.filename, unixNow());

  // At this point the new file and its metadata are already in place. If the reload fails, the
  // download ends as an error, but the new database stays on disk, which is why the message asks
  // for a restart.
  if (ConfigPtr cfg = config::Get()) config::EnsureIPGeoDefaults(cfg.get());
  config::PersistIPGeoDefaultsIfNeeded();
  if (Error err = InitIPGeo(wd, ipgeoConfiguredPath("v4"), ipgeoConfiguredPath("v6"))) {
    return Error(fmt::format("已覆盖库文件，但热加载失败，请重启进程: {}", err.message()));
  }
  return {};
}

Error extractIpgeoZipSingleXdb(const std::string& zip_path, const std::string& target,
                               const std::string& expected_name, const Version& version) {
  int zerr = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &zerr);
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, zerr);
    Error err(fmt::format("打开 zip 失败: {}", zip_error_strerror(&error)));
    zip_error_fini(&error);
    return err;
  }
  // Discarding closes the archive without writing to it. It is declared before the entry's closer,
  // so the entry is closed first.
  std::unique_ptr<zip_t, decltype(&zip_discard)> closer(archive, &zip_discard);
  // Folder entries count as well: an archive holding "data/" and "data/ip2region_v4.xdb" is
  // refused, while one with just the second entry passes.
  if (zip_get_num_entries(archive, 0) != 1) return Error("zip 内须恰好一个文件");
  const char* raw_name = zip_get_name(archive, 0, ZIP_FL_ENC_RAW);
  std::string full = raw_name ? raw_name : "";
  std::replace(full.begin(), full.end(), '\\', '/');
  const std::string last = full.substr(full.rfind('/') == std::string::npos ? 0 : full.rfind('/') + 1);
  // The entry's name is only compared; the output path comes from target and the archive has no
  // influence on it.
  if (last != expected_name) return Error(fmt::format("zip 内文件名须为 {}", expected_name));
  if (full.find("..") != std::string::npos) return Error("非法路径");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, 0, 0, &st) != 0) return Error(zip_strerror(archive));
  // The recorded size gives an early refusal, but it may be absent or wrong, so the copy loop
  // counts the real unpacked bytes too.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > static_cast<zip_uint64_t>(kMaxIpgeoPackageBytes)) {
    return Error("xdb 过大");
  }
  zip_file_t* entry = zip_fopen_index(archive, 0, 0);
  if (!entry) return Error(zip_strerror(archive));
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> entry_closer(entry, &zip_fclose);

  // Lies in the same folder as target, so the rename below stays within one file system and
  // replaces the live file in one step.
  const std::string tmp = target + ".tmp";
  std::error_code ec;
  auto fail = [&](std::string message) {
    fs::remove(tmp, ec);
    return Error(std::move(message));
  };
  std::FILE* out = std::fopen(tmp.c_str(), "wb");
  if (!out) return Error(fmt::format("open {}: {}", tmp, std::strerror(errno)));
  std::string buf(64 * 1024, '\0');
  int64_t written = 0;
  std::string copy_error;
  for (;;) {
    const zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
    if (n < 0) {
      copy_error = zip_file_strerror(entry);
      break;
    }
    if (n == 0) break;
    written += n;
    if (written > kMaxIpgeoPackageBytes) {
      copy_error = "xdb 过大";
      break;
    }
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      copy_error = std::strerror(errno);
      break;
    }
  }
  // The file is closed whatever happened before, and an earlier copy error is kept as the more
  // telling one.
  if (std::fclose(out) != 0 && copy_error.empty()) copy_error = std::strerror(errno);
  if (!copy_error.empty()) return fail(copy_error);

  // The live file is replaced only by a database that opens, verifies and has the right family.
  Result<Config> loaded = newConfig(1, version, tmp, 1);
  if (!loaded) return fail(fmt::format("xdb 校验失败: {}", loaded.error().message()));
  // Handles already open on the old database keep reading the old content after the rename, so the
  // caller has to reload the lookup service.
  fs::rename(tmp, target, ec);
  if (ec) {
    // The text is taken first because fail reuses ec when it removes the temporary file.
    const std::string message = ec.message();
    return fail(message);
  }
  return {};
}

Value ipgeoStatusSnapshot() {
  std::lock_guard lock(g_status_mu);
  return statusJSON(g_status);
}

void DismissIpgeoDownloadStatus() {
  {
    std::lock_guard lock(g_status_mu);
    // Leaves a download in progress alone, including the hub lookup, when busy is set but the
    // state is not yet "running". The block ends before the reset because setIpgeoStatus takes the
    // same mutex.
    if (g_busy || g_status.state == "running") return;
  }
  setIpgeoStatus([](Status& s) {
    s = Status{};
    s.state = "idle";
  });
}

// Returns at once when nothing is busy, and false if the limit passes first. The predicate is
// tested again on each wake-up, so a spurious one does no harm.
bool waitIpgeoDownloadIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_status_mu);
  return g_idle.wait_for(lock, limit, [] { return !g_busy; });
}

// A missing or unreadable file gives an empty object. Entries are rebuilt field by field, so
// callers can rely on all four fields being there with the right type.
Value loadIpgeoMeta() {
  Value meta = Value::object();
  std::ifstream in(kMetaFile, std::ios::binary);
  if (!in) return meta;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Value parsed = Value::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return meta;
  for (const char* kind : {"v4", "v6"}) {
    auto it = parsed.find(kind);
    if (it == parsed.end() || !it->is_object()) continue;
    meta[kind] = {{"published_at", intOf(*it, "published_at")},
                  {"sha256", textOf(*it, "sha256")},
                  {"filename", textOf(*it, "filename")},
                  {"installed_at", intOf(*it, "installed_at")}};
  }
  return meta;
}

Error saveIpgeoMetaKind(const std::string& kind, int64_t published_at, const std::string& sha256,
                        const std::string& filename, int64_t installed_at) {
  std::error_code ec;
  fs::create_directories("cache", ec);
  // Reads the existing entries and writes the whole file back, so that installing v4 keeps the v6
  // entry.
  Value meta = loadIpgeoMeta();
  meta[kind == "v6" ? "v6" : "v4"] = {{"published_at", published_at},
                                      {"sha256", sha256},
                                      {"filename", filename},
                                      {"installed_at", installed_at}};
  writeSmallFile(kMetaFile, meta.dump(2));
  return {};
}

// A relative path is joined to working_dir. A folder, a blank path or a failed stat is reported as
// not existing, with size and time 0.
Value ipgeoFileInfo(const std::string& working_dir, const std::string& raw_path) {
  const std::string path = trim(raw_path);
  std::string abs_path = path;
  if (!path.empty() && path.front() != '/') abs_path = (fs::path(working_dir) / path).string();
  Value info = {{"path", path}, {"abs_path", abs_path}, {"exists", false},
                {"size_bytes", 0},  {"modified_at", 0}};
  if (abs_path.empty()) return info;
  struct stat st {};
  if (::stat(abs_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    info["exists"] = true;
    info["size_bytes"] = static_cast<int64_t>(st.st_size);
    info["modified_at"] = static_cast<int64_t>(st.st_mtime);
  }
  return info;
}

// Answers from local state alone, without asking the hub. The meta fields appear only for a kind
// that has a recorded installation.
Value ipgeoInstalledState() {
  const std::string wd = workingDir();
  if (ConfigPtr cfg = config::Get()) config::EnsureIPGeoDefaults(cfg.get());
  const Value meta = loadIpgeoMeta();
  Value data = {{"meta", meta}, {"download", ipgeoStatusSnapshot()}};
  for (const char* kind : {"v4", "v6"}) {
    Value info = ipgeoFileInfo(wd, ipgeoConfiguredPath(kind));
    if (meta.contains(kind)) {
      info["meta_published_at"] = meta[kind]["published_at"];
      info["meta_sha256"] = meta[kind]["sha256"];
    }
    data[kind] = std::move(info);
  }
  return data;
}

// Asks the hub for the two kinds one after the other, each call with its own 25-second timeout. A
// failure goes into that kind's error field and does not stop the other. The status field is
// present only when the hub offers a package.
Value ipgeoCheckAgainstHub() {
  const std::string wd = workingDir();
  const Value meta = loadIpgeoMeta();
  Value data = Value::object();
  for (const char* kind : {"v4", "v6"}) {
    Value result = {{"kind", kind}, {"hub", nullptr}, {"available", false},
                    {"updatable", false}, {"error", ""}};
    Result<std::optional<HubIpgeoPackage>> found = fetchHubIpgeoPackage(kind);
    if (!found) {
      result["error"] = found.error().message();
    } else if (*found) {
      const HubIpgeoPackage& p = **found;
      result["available"] = true;
      result["hub"] = {{"release_date", p.release_date}, {"published_at", p.published_at},
                       {"filename", p.filename},         {"size_bytes", p.size_bytes},
                       {"sha256", p.sha256},             {"title", p.title}};
      const int64_t local = meta.contains(kind) ? meta[kind].value("published_at", int64_t{0}) : 0;
      // The file the update installs and the lookup service reads.
      const Value file = ipgeoFileInfo(wd, ipgeoConfiguredPath(kind));
      std::string status = "latest";
      // The file is tested first, because metadata can outlive a deleted database. Otherwise the
      // publication times decide: local 100 against 200 at the hub is outdated, equal times are
      // latest. A file without metadata counts as 0, so a package with a positive time makes it
      // outdated.
      if (!file["exists"].get<bool>()) {
        status = "missing";
      } else if (local < p.published_at) {
        status = "outdated";
      }
      result["updatable"] = status != "latest";
      result["status"] = status;
      result["local_published_at"] = local;
    }
    data[kind] = std::move(result);
  }
  return data;
}

}  // namespace nb::ipgeo
