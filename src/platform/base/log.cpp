/*
 * Writes time-stamped lines to stderr, whole even when several threads log, and can end the
 * process after one.
 */
#include "platform/base/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace nb {
namespace {
std::mutex log_mutex;

std::string timestampPrefix() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}
}  // namespace

void logLine(std::string_view line) {
  std::string out = timestampPrefix();
  out.append(line);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  // The line is built before locking, so the mutex covers just the write and flush.
  std::lock_guard lock(log_mutex);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void fatalLine(std::string_view line) {
  logLine(line);
  // logLine has released the mutex by now, so exit handlers can still log.
  std::exit(1);
}

}  // namespace nb
