/*
 * Formats byte counts for display and builds the attachment header for a stored file name.
 * ContentDispositionAttachment first reduces the name to its last path element, then writes it
 * twice: as a quoted ASCII fallback and as an escaped UTF-8 form for clients that read filename*.
 */
#include "core/web/download.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "core/web/utf8_codec.h"

namespace nb {
namespace {

constexpr char kUnitLetters[] = "KMGTPE";

// The last element of a slash-separated path, as path.Base would give it.
std::string lastPathElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string trimChars(std::string_view s, std::string_view chars) {
  const size_t begin = s.find_first_not_of(chars);
  if (begin == std::string_view::npos) return "";
  return std::string(s.substr(begin, s.find_last_not_of(chars) - begin + 1));
}

// Drops control characters and DEL; malformed bytes become U+FFFD.
std::string withoutControlChars(std::string_view name) {
  std::string out;
  for (char32_t c : detail::decodeUtf8(name)) {
    if (c < 0x20 || c == 0x7F) continue;
    detail::appendUtf8(out, c);
  }
  return out;
}

std::string cleanedFileName(std::string_view stored_name) {
  std::string name = trimSpace(stored_name);
  // Backslashes become slashes first so that Windows paths are cut as well: "..\docs\report.pdf"
  // ends as "report.pdf". A name of dots alone is trimmed to nothing and becomes "download".
  std::replace(name.begin(), name.end(), '\\', '/');
  name = withoutControlChars(trimChars(lastPathElement(name), "."));
  return name.empty() ? "download" : name;
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes < 1024) return fmt::format("{} B", bytes);
  int extra_divisions = 0;
  // For 5242880 the first quotient is 5120, which needs one more division, so the divisor is 1024
  // * 1024 and the result "5.0 MB". The largest int64_t needs five, the index of the last letter
  // in kUnitLetters.
  for (int64_t quotient = bytes / 1024; quotient >= 1024; quotient /= 1024) ++extra_divisions;
  double divisor = 1024.0;
  for (int i = 0; i < extra_divisions; ++i) divisor *= 1024.0;
  return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / divisor,
                     kUnitLetters[extra_divisions]);
}

std::string asciiFilenameFallback(std::string_view name) {
  std::string out;
  for (char32_t c : detail::decodeUtf8(name)) {
    // A quote would end the quoted header value and a backslash would start an escape in it.
    // "résumé.pdf" becomes "r_sum_.pdf".
    const bool replaced = c < 0x20 || c >= 0x80 || c == U'"' || c == U'\\';
    out += replaced ? '_' : static_cast<char>(c);
  }
  out = trimChars(out, "._");
  return out.empty() ? "download" : out;
}

std::string ContentDispositionAttachment(std::string_view stored_name) {
  const std::string name = cleanedFileName(stored_name);
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}",
                     asciiFilenameFallback(name), detail::pathSegmentEscape(name));
}

}  // namespace nb
