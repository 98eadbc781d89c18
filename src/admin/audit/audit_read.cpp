// Reading the console audit log: the day files, their records newest first, and the marks of
// records that look like an attack.
#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "admin/audit/audit_log.h"
#include "core/web/text.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Turns the day files into the lists the console can show. ReadAdminLogFile checks the name,
// streams the file line by line, decodes and marks the records, then sorts and cuts them;
// ListAdminLogFiles supplies the names, sizes and times. The suspicion mark is worked out again at
// each read and not taken from the file, so a change to the word lists also changes how old
// records appear. A file that cannot be opened or a line that cannot be decoded yields fewer
// records, not an error.
constexpr size_t kMaxLineBytes = 1 << 20;
constexpr int kDefaultReadLimit = 500;

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

std::string localTimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// RFC 3339 in local time with the zone offset ("Z" for UTC) and fractional seconds when any.
std::string rfc3339(std::chrono::system_clock::time_point tp) {
  const auto ns_total =
      std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns_total / 1'000'000'000);
  int64_t frac = ns_total % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -0.25
  // s, secs is 0 and frac is -250000000; borrowing one second gives -1 and 750000000, the same
  // moment with a fraction that can be printed.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // Padding to nine digits comes before trimming the zeros, or leading zeros would be lost:
    // 50000000 ns becomes "050000000", then "05", and prints as ".05".
    std::string digits = fmt::format("{:09d}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  // The sign is split off first so that hours and minutes are both computed from a positive
  // number: -12600 gives 3 and 30, printed as "-03:30".
  const long mag = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', mag / 3600, (mag % 3600) / 60);
}

std::optional<AdminLogRecord> decodeRecord(std::string_view line) {
  // The last argument turns exceptions off, so a torn line comes back as a discarded value and is
  // dropped by the next check.
  Value j = Value::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  AdminLogRecord r;
  // A missing key or a value of another type reads as empty text, so one odd field does not cost
  // the whole record.
  auto text = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.time = text("time");
  auto ts = j.find("ts");
  // Without an integer ts the record keeps 0 and sorts behind those with a real time.
  if (ts != j.end() && ts->is_number_integer()) r.ts = ts->get<int64_t>();
  r.username = text("username");
  r.ip = text("ip");
  r.act = text("act");
  r.method = text("method");
  r.path = text("path");
  r.user_agent = text("user_agent");
  r.query = text("query");
  return r;
}

// Calls `on_line` with every line of the file; lines over the limit are skipped whole.
template <typename OnLine>
void forEachLine(std::ifstream& in, OnLine on_line) {
  std::array<char, 65536> buf;
  std::string line;
  bool skipping = false;
  // The final read usually fills part of the buffer and fails the stream; the gcount test still
  // lets that tail be processed.
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
    std::string_view chunk(buf.data(), static_cast<size_t>(in.gcount()));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      if (!skipping) {
        // Checked before appending, so `line` does not grow past 1 MiB even when the file has no
        // line feeds. A line of exactly 1048576 bytes is still delivered.
        if (line.size() + part.size() > kMaxLineBytes) {
          skipping = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      // No line feed left in this chunk: `line` or `skipping` carries over, and the next chunk
      // continues the same line.
      if (nl == std::string_view::npos) break;
      if (!skipping) on_line(line);
      line.clear();
      // The line feed ends the oversized line, so the line after it is read normally.
      skipping = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  // Delivers a last line that has no line feed yet.
  if (!skipping && !line.empty()) on_line(line);
}

}  // namespace

Value adminLogRecordJSON(const AdminLogRecord& r) {
  // Goes through adminLogLine so that the answer has the same keys and rules as the line in the
  // file, without a second list to keep in step.
  Value j = Value::parse(adminLogLine(r));
  return j;
}

Value adminLogFileJSON(const AdminLogFileInfo& info) {
  return Value{{"Name", info.Name},
               {"Size", info.Size},
               {"ModTime", rfc3339(info.ModTime)},
               {"ModTimeStr", info.ModTimeStr},
               {"Active", info.Active}};
}

bool MarkAdminLogSuspicious(const AdminLogRecord& r) {
  const std::string act = toLower(r.act);
  const std::string path = toLower(r.path);
  const std::string query = toLower(r.query);
  const std::string agent = toLower(r.user_agent);
  if (act.find("login_failed") != std::string::npos) return true;
  if (containsAny(act, {"delete", "drop", "truncate", "exec", "execute", "eval", "system"})) {
    return true;
  }
  if (containsAny(path, {"../", "..\\"})) return true;
  // The query and the path share these lists. They are plain substring tests on lowercased text,
  // so a harmless request that happens to contain one of the phrases is marked too.
  for (const std::string* text : {&query, &path}) {
    if (containsAny(*text, {"union select", "select *", "drop table", "insert into",
                            "delete from", "update set", "exec(", "xp_cmdshell"}) ||
        containsAny(*text, {"<script", "javascript:", "onerror=", "onload=", "eval("}) ||
        containsAny(*text, {"/etc/passwd", "/etc/shadow", "/.env", "/.git", "/wp-admin",
                            "/phpmyadmin"})) {
      return true;
    }
  }
  return containsAny(agent, {"sqlmap", "nikto", "nmap", "masscan"});
}

std::vector<AdminLogFileInfo> ListAdminLogFiles() {
  std::vector<AdminLogFileInfo> files;
  std::error_code ec;
  const std::string dir = adminLogDir();
  // Creates the folder when it is missing, so a console with no log yet gets an empty list.
  fs::create_directories(dir, ec);
  fs::directory_iterator it(dir, ec);
  if (ec) return files;
  for (const fs::directory_entry& entry : it) {
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec)) continue;
    const std::string name = entry.path().filename().string();
    const std::string lower = toLower(name);
    if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".log") != 0) continue;
    const auto size = entry.file_size(entry_ec);
    // A file that disappears between the listing and these calls, for instance through the
    // retention task, is left out while the rest are still listed.
    if (entry_ec) continue;
    const auto mtime = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    AdminLogFileInfo info;
    info.Name = name;
    info.Size = static_cast<int64_t>(size);
    // File times use a clock of their own, so they are converted before being formatted as
    // calendar time.
    info.ModTime = std::chrono::file_clock::to_sys(mtime);
    info.ModTimeStr = localTimeText(std::chrono::system_clock::to_time_t(info.ModTime));
    files.push_back(std::move(info));
  }
  std::sort(files.begin(), files.end(),
            [](const AdminLogFileInfo& a, const AdminLogFileInfo& b) { return a.ModTime > b.ModTime; });
  return files;
}

std::string SafeAdminLogFileName(std::string_view name) {
  std::string trimmed = trimSpace(name);
  // Keeps what follows the last slash of either kind, because the result is joined to the log
  // folder: "a/b/2024-05-01.log" gives "2024-05-01.log", and "../.." gives "..", which fails the
  // length test.
  const size_t slash = trimmed.find_last_of("/\\");
  std::string base = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (base.size() != 14 || base.compare(10, 4, ".log") != 0) return "";
  for (size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? base[i] != '-' : (base[i] < '0' || base[i] > '9')) return "";
  }
  return base;
}

std::vector<AdminLogRecord> ReadAdminLogFile(std::string_view name, int limit) {
  std::vector<AdminLogRecord> records;
  const std::string safe = SafeAdminLogFileName(name);
  if (safe.empty()) return records;
  std::ifstream in(fs::path(adminLogDir()) / safe, std::ios::binary);
  if (!in) return records;
  forEachLine(in, [&records](const std::string& raw) {
    const std::string line = trimSpace(raw);
    if (line.empty()) return;
    if (auto record = decodeRecord(line)) {
      record->is_suspicious = MarkAdminLogSuspicious(*record);
      records.push_back(std::move(*record));
    }
  });
  // The whole file is read and sorted before the cut, since lines are appended and the newest
  // stand at the end. Records with an equal ts keep their file order.
  std::stable_sort(records.begin(), records.end(),
                   [](const AdminLogRecord& a, const AdminLogRecord& b) { return a.ts > b.ts; });
  const size_t keep = static_cast<size_t>(limit < 1 ? kDefaultReadLimit : limit);
  if (records.size() > keep) records.resize(keep);
  return records;
}

}  // namespace nb
