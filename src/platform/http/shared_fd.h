#pragma once
// An open file descriptor shared by copies of a file answer; the last copy closes it.
#include <unistd.h>

#include <memory>

namespace nb::http {

inline std::shared_ptr<const int> shareDescriptor(int fd) {
  return std::shared_ptr<const int>(new int(fd), [](const int* owned) {
    ::close(*owned);
    delete owned;
  });
}

}  // namespace nb::http
