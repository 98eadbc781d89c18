// Writing the console audit log: one JSON line per record, appended with a single write.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "admin/audit/audit_log.h"
#include "core/web/client_ip.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/http/request.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Relative to the working directory of the process; adminLogDir makes it absolute.
constexpr const char* kDefaultDir = "cache/admin_log";

// Guards the string behind dirOverride, so hold it for as long as the returned reference is in
// use.
std::mutex dir_mu;
std::string& dirOverride() {
  static std::string dir;
  return dir;
}

std::tm localTime(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // localtime_r fills the caller's own struct, so concurrent requests don't share a static buffer.
  localtime_r(&t, &tm);
  return tm;
}

// At most max bytes, never ending inside a multi-byte character.
std::string capBytes(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  // s[end] is the first byte to be dropped; while it is a continuation byte the cut would split a
  // character. With max 4 and "abcé" (five bytes), end moves from 4 to 3 and "abc" remains.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

bool isSecretFieldName(std::string_view raw_name) {
  // The name is decoded before it is compared, so "pass%77ord" is recognised as "password"; a name
  // that can't be decoded is compared as it stands.
  std::string name = toLower(http::percentDecode(raw_name, true).value_or(std::string(raw_name)));
  return name == "_csrf" || name.find("password") != std::string::npos ||
         name.find("secret") != std::string::npos || name.find("token") != std::string::npos;
}

void appendLine(const std::string& path, const std::string& line) {
  // The file is opened anew for each record, so the first record of a day creates that day's file.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    logf("[AdminLog] open: {}", std::strerror(errno));
    return;
  }
  // One write per line: O_APPEND keeps concurrent lines whole and in place.
  ssize_t n = ::write(fd, line.data(), line.size());
  if (n < 0) {
    logf("[AdminLog] write: {}", std::strerror(errno));
  } else if (static_cast<size_t>(n) != line.size()) {
    // The remainder is not sent in a second write, which could land behind another writer's line.
    logf("[AdminLog] write: short write ({} of {} bytes)", n, line.size());
  }
  ::close(fd);
}

// A null req is allowed and leaves the request fields at their defaults. An empty username becomes
// "guest" and an empty act "view".
AdminLogRecord recordOf(const http::Request* req, const std::string& username,
                        const std::string& act, int64_t ts) {
  AdminLogRecord r;
  const std::tm tm = localTime(ts);
  r.time = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  r.ts = ts;
  r.username = capBytes(trimSpace(username), kAdminLogFieldMaxBytes);
  if (r.username.empty()) r.username = "guest";
  r.act = trimSpace(act);
  if (r.act.empty()) r.act = "view";
  if (req) {
    r.ip = ClientIP(*req);
    r.method = req->method;
    r.path = req->path;
    r.user_agent = capBytes(req->header("User-Agent"), kAdminLogFieldMaxBytes);
    r.query = redactQuery(req->raw_query);
  }
  return r;
}

}  // namespace

// Returns a copy, so the caller needs no lock afterwards. The inner block releases the mutex
// before the path is resolved, and if that fails the relative path is used.
std::string adminLogDir() {
  {
    std::lock_guard<std::mutex> lock(dir_mu);
    if (!dirOverride().empty()) return dirOverride();
  }
  std::error_code ec;
  fs::path abs = fs::absolute(kDefaultDir, ec);
  return ec ? std::string(kDefaultDir) : abs.string();
}

// An empty dir brings the default directory back.
void setAdminLogDirForTesting(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dir_mu);
  dirOverride() = dir;
}

// Copies the query piece by piece and replaces the values of secret fields, leaving names and the
// other pieces in their raw encoding. In "a=1&password=x&b" only the x is replaced.
std::string redactQuery(std::string_view raw_query) {
  std::string out;
  size_t start = 0;
  // The bound is inclusive so that a trailing "&" survives: for "a=1&" the second round starts at
  // 4, the size, and adds the separator with an empty piece.
  while (start <= raw_query.size()) {
    size_t amp = raw_query.find('&', start);
    if (amp == std::string_view::npos) amp = raw_query.size();
    std::string_view piece = raw_query.substr(start, amp - start);
    size_t eq = piece.find('=');
    // Without "=" eq is npos and the whole piece is the name, so a bare "token" also gets "=" and
    // the marker.
    std::string_view name = piece.substr(0, eq);
    if (start > 0) out += '&';
    if (!name.empty() && isSecretFieldName(name)) {
      out += name;
      out += '=';
      out += kRedacted;
    } else {
      out += piece;
    }
    if (amp == raw_query.size()) break;
    start = amp + 1;
  }
  return out;
}

std::string adminLogLine(const AdminLogRecord& r) {
  // The ordered type keeps the keys in the order they are assigned here.
  nlohmann::ordered_json j;
  j["time"] = r.time;
  j["ts"] = r.ts;
  j["username"] = r.username;
  j["ip"] = r.ip;
  j["act"] = r.act;
  j["method"] = r.method;
  j["path"] = r.path;
  j["user_agent"] = r.user_agent;
  j["query"] = r.query;
  if (r.is_suspicious) j["is_suspicious"] = true;
  // Invalid UTF-8 from a request is replaced instead of making dump throw. Line breaks inside
  // values are escaped, which keeps a record on one line.
  return escapeJSONForHTML(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Failures are logged and go no further, so an action that calls this is not undone by a full disk
// or a missing directory.
void WriteAdminLog(const http::Request* req, const std::string& username, const std::string& act) {
  try {
    const std::string dir = adminLogDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      logf("[AdminLog] mkdir: {}", ec.message());
      return;
    }
    const AdminLogRecord record = recordOf(req, username, act, now());
    const std::string line = adminLogLine(record) + "\n";
    // The file name is the date part of the record's own time, so a line written around midnight
    // can't end up in another day's file. PruneAdminLogs reads the same name form.
    appendLine((fs::path(dir) / (record.time.substr(0, 10) + ".log")).string(), line);
  } catch (const std::exception& e) {
    logf("[AdminLog] panic: {}", e.what());
  }
}

void logAdminAct(App& app, const http::Request* req, const std::string& username,
                 const std::string& act) {
  std::string name = trimSpace(username);
  // The session is consulted only when the caller gave no name; if that yields none either, the
  // record says "guest".
  if (name.empty() && req) {
    if (SessionPtr session = app.Sess.FromRequest(*req, kSessionKindAdmin)) {
      name = trimSpace(session->Username);
    }
  }
  WriteAdminLog(req, name, act);
}

}  // namespace nb
