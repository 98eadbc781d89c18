#pragma once
// Process log: one line per call on stderr behind a "YYYY/MM/DD HH:MM:SS " prefix.
#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace nb {

void logLine(std::string_view line);
[[noreturn]] void fatalLine(std::string_view line);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Logs the line and ends the process with exit status 1.
template <typename... Args>
[[noreturn]] void fatalf(fmt::format_string<Args...> format, Args&&... args) {
  fatalLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace nb
