/*
 * Sorts a Range header into no range, one span, several, or none that fits the file. parseRange
 * cuts the list at commas and hands each item to parseSpec, which tells a syntax error from a
 * range beyond the end. One syntax error drops the whole header, while a range beyond the end is
 * only left out.
 */
#include "platform/http/byte_range.h"

#include <strings.h>

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

namespace nb::http {
namespace {

struct Span {
  uint64_t offset;
  uint64_t length;
};

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only; a number too large for 64 bits reads as the largest value.
std::optional<uint64_t> parseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (end != s.data() + s.size()) return std::nullopt;
  // from_chars consumes all the digits even on overflow, so the end check above has passed and the
  // largest value can still be compared with the file size.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// One range-spec. The outer nullopt is a syntax error; an inner nullopt is a range that lies
// wholly beyond the file.
std::optional<std::optional<Span>> parseSpec(std::string_view spec, uint64_t size) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view first_text = trimSpaces(spec.substr(0, dash));
  std::string_view last_text = trimSpaces(spec.substr(dash + 1));
  if (first_text.empty()) {
    auto suffix = parseDigits(last_text);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return std::optional<Span>();
    // For 1000 bytes, "-200" gives offset 800 and length 200, while "-5000" is cut to the whole
    // file.
    uint64_t length = std::min(*suffix, size);
    return std::optional<Span>(Span{size - length, length});
  }
  auto first = parseDigits(first_text);
  if (!first) return std::nullopt;
  // For an empty file, size - 1 would wrap round to the largest value.
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = parseDigits(last_text);
    if (!given || *given < *first) return std::nullopt;
    last = std::min(*given, last);
  }
  // Past this check first <= last < size, so the length cannot wrap: "500-1999" of 1000 bytes
  // gives offset 500 and length 500.
  if (*first >= size) return std::optional<Span>();
  return std::optional<Span>(Span{*first, last - *first + 1});
}

}  // namespace

RangeRequest parseRange(std::string_view header, uint64_t file_size) {
  constexpr std::string_view kUnit = "bytes=";
  header = trimSpaces(header);
  if (header.size() < kUnit.size() || strncasecmp(header.data(), kUnit.data(), kUnit.size())) {
    return {};
  }
  header.remove_prefix(kUnit.size());
  std::vector<Span> satisfiable;
  bool any_spec = false;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view spec = trimSpaces(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (spec.empty()) continue;
    auto parsed = parseSpec(spec, file_size);
    if (!parsed) return {};
    any_spec = true;
    if (*parsed) satisfiable.push_back(**parsed);
  }
  if (!any_spec) return {};
  if (satisfiable.empty()) return {RangeKind::kUnsatisfiable, 0, 0};
  // Only ranges that fit are counted: "bytes=0-99,5000-" on 1000 bytes is still a single range.
  if (satisfiable.size() > 1) return {RangeKind::kMultiple, 0, 0};
  return {RangeKind::kSingle, satisfiable[0].offset, satisfiable[0].length};
}

}  // namespace nb::http
