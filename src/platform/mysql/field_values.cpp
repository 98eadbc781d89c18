/*
 * Sorts result columns into kinds and turns cells into values of those kinds. A numeric cell that
 * does not parse is kept as its text, so a caller may meet a string in a numeric column.
 */
#include "platform/mysql/field_values.h"

#include <mysql.h>

#include <charconv>
#include <cstdint>

namespace nb::mysql::detail {

ColumnKind columnKind(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return (field.flags & UNSIGNED_FLAG) ? ColumnKind::kUnsigned : ColumnKind::kSigned;
    case MYSQL_TYPE_FLOAT:
      return ColumnKind::kFloat;
    case MYSQL_TYPE_DOUBLE:
      return ColumnKind::kDouble;
    default:
      return ColumnKind::kText;
  }
}

namespace {

template <typename Number>
bool parseWhole(std::string_view text, Number& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // The whole text must be used up: "12" passes, while "12ab", an empty text and a number out of
  // range are refused.
  return ec == std::errc() && ptr == end;
}

}  // namespace

Value textCell(ColumnKind kind, std::string_view text) {
  switch (kind) {
    case ColumnKind::kSigned: {
      int64_t n = 0;
      if (parseWhole(text, n)) return n;
      break;
    }
    case ColumnKind::kUnsigned: {
      uint64_t n = 0;
      if (parseWhole(text, n)) return n;
      break;
    }
    case ColumnKind::kFloat:
    case ColumnKind::kDouble: {
      double d = 0;
      if (parseWhole(text, d)) return d;
      break;
    }
    case ColumnKind::kText:
      break;
  }
  return std::string(text);
}

// Goes through the shortest decimal text: 0.1f prints as "0.1" and reads back as 0.1, where a
// plain cast gives about 0.100000001.
double widenFloat(float value) {
  char buf[32];
  auto written = std::to_chars(buf, buf + sizeof buf, value);
  double widened = value;
  std::from_chars(buf, written.ptr, widened);
  return widened;
}

}  // namespace nb::mysql::detail
