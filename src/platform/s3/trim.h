#pragma once
// Small text helpers of the S3 client: blanks and slashes at the ends of settings and keys.
#include <cctype>
#include <string>
#include <string_view>

namespace nb::s3::detail {

inline std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

inline std::string withoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

inline std::string withoutLeadingSlash(std::string text) {
  if (!text.empty() && text.front() == '/') text.erase(0, 1);
  return text;
}

}  // namespace nb::s3::detail
