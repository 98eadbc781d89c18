#pragma once
// Codes are ASCII; answers are compared after upper-casing their ASCII letters.
#include <string>

namespace nb::detail {

inline std::string captchaUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace nb::detail
