// AsInt64, AsFloat and AsString: reading any loose value as a number or a text.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "core/db/database.h"
#include "platform/base/json_member.h"

namespace nb {

namespace {

// Conversions here report no error: text that is not wholly a number reads as 0, and integers out
// of range are clamped when parsed from text or cut from a double. The public functions switch on
// the stored type, and string and binary values share one path through textOf into the parsers.
// AsFloat hands whatever is neither float nor text to AsInt64. Col lets callers chain these
// conversions onto a column that may be absent, since it then yields a null value.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

// The view borrows the value's own bytes, so it must not outlive `v`. Callers check the type
// first, because get_ref throws on anything but a string.
std::string_view textOf(const Value& v) {
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  return v.get_ref<const std::string&>();
}

// Optional sign, then decimal digits only; out-of-range values saturate.
int64_t parseInt64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // This test comes before the range check because from_chars consumes all the digits even on
  // overflow: "99999999999999999999" saturates, while the same digits followed by "x" give 0.
  if (ptr != text.data() + text.size()) return 0;
  // The negative side reaches one further, so "-9223372036854775808" is read exactly.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(kMaxInt64);
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return negative ? kMinInt64 : kMaxInt64;
  }
  if (ec != std::errc()) return 0;
  // Subtracting in unsigned arithmetic avoids signed overflow when the magnitude is 2^63.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The value of a well-formed decimal that lies beyond the double range: +-infinity on
// overflow, zero or a subnormal on underflow (strtod decides, in the C locale).
double outOfRangeValue(std::string_view text) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminating zero, which a string_view does not promise.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// A decimal number with optional sign, fraction and exponent, or inf/infinity/nan.
double parseFloat(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars would accept a minus itself, so without this check "+-5" would read as -5.
  if (text.empty() || text[0] == '+' || text[0] == '-') return 0;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    value = outOfRangeValue(text);
  } else if (ec != std::errc()) {
    return 0;
  }
  return negative ? -value : value;
}

int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double but one too large for int64_t, hence >= here and < below; casting an
  // out-of-range double is undefined.
  if (d >= 9223372036854775808.0) return kMaxInt64;
  if (d < -9223372036854775808.0) return kMinInt64;
  return static_cast<int64_t>(d);
}

// Shortest text that reads back as the same double; exponent form when the decimal exponent
// is below -4 or at least 6 (1e+06, 1.5e-05), as printf's %g does.
std::string formatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view scientific(buf, sci.ptr - buf);
  std::string_view exponent_text = scientific.substr(scientific.find('e') + 1);
  // from_chars does not accept a leading plus, as in the "+06" of 1e+06.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // 1234567 leaves here as "1.234567e+06", while 123456 goes on to fixed form. Large exponents
  // never reach that form, whose digits could overflow `buf`.
  if (exponent < -4 || exponent >= 6) return std::string(scientific);
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace

int64_t AsInt64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return v.get<int64_t>();
    case Value::value_t::number_unsigned:
      return static_cast<int64_t>(v.get<uint64_t>());
    case Value::value_t::number_float:
      return truncateToInt64(v.get<double>());
    case Value::value_t::string:
    case Value::value_t::binary:
      return parseInt64(textOf(v));
    default:
      return 0;
  }
}

double AsFloat(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_float:
      return v.get<double>();
    case Value::value_t::string:
    case Value::value_t::binary:
      return parseFloat(textOf(v));
    default:
      return static_cast<double>(AsInt64(v));
  }
}

std::string AsString(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "";
    case Value::value_t::string:
    case Value::value_t::binary:
      return std::string(textOf(v));
    case Value::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Value::value_t::number_float:
      return formatFloat(v.get<double>());
    case Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    default:
      // Arrays and objects become compact JSON; the replace handler keeps invalid UTF-8 from
      // throwing.
      return v.dump(-1, ' ', false, Value::error_handler_t::replace);
  }
}

const Value& Col(const Row& row, const std::string& name) {
  // Static, so that the reference returned for a missing column stays valid after the call.
  static const Value kNull;
  const Value* found = findMember(row, name);
  return found ? *found : kNull;
}

}  // namespace nb
