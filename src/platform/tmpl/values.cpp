/*
 * Carries out the operators, truth tests and text conversion of the template language on JSON
 * values. applyBinary picks a helper by operator; the arithmetic and ordering helpers try exact
 * 64-bit integers first, then doubles, and report types that do not fit through typeError. Text
 * goes through isText and textView, so plain strings and marked values behave alike. Failures such
 * as overflow or division by zero come back as an Error in the Result.
 */
#include "platform/tmpl/values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/tmpl/template.h"
#include "platform/tmpl/trusted.h"

namespace nb::tmpl::detail {
namespace {

// Whether the number fits int64_t, which asInteger needs. An unsigned 9223372036854775808 is one
// too large, so it counts as no integer here and its arithmetic is done in doubles.
bool isInteger(const Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() &&
         v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

int64_t asInteger(const Value& v) {
  return v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
}

double asDouble(const Value& v) { return v.get<double>(); }

Error typeError(std::string_view what, const Value& a, const Value& b) {
  return Error(fmt::format("cannot {} {} and {}", what, typeName(a), typeName(b)));
}

Result<Value> checkedString(std::string text, size_t max_string) {
  if (text.size() > max_string) return Error("string too long");
  return Value(std::move(text));
}

Result<Value> add(const Value& a, const Value& b, size_t max_string) {
  if (isInteger(a) && isInteger(b)) {
    int64_t sum;
    // Signed overflow is undefined in C++, so the builtin detects it instead of letting the sum
    // wrap.
    if (__builtin_add_overflow(asInteger(a), asInteger(b), &sum)) return Error("integer overflow");
    return Value(sum);
  }
  if (a.is_number() && b.is_number()) return Value(asDouble(a) + asDouble(b));
  if (isText(a) && isText(b)) {
    if (textView(a).size() + textView(b).size() > max_string) return Error("string too long");
    // The result is a plain string even when both sides were marked, so joining drops the mark and
    // the text is escaped again on output.
    return Value(std::string(textView(a)) + std::string(textView(b)));
  }
  if (a.is_array() && b.is_array()) {
    // For lists the same limit counts items, not bytes.
    if (a.size() + b.size() > max_string) return Error("list too long");
    Value joined = a;
    for (const Value& item : b) joined.push_back(item);
    return joined;
  }
  return typeError("add", a, b);
}

Result<Value> subtractOrMultiply(BinaryOp op, const Value& a, const Value& b) {
  bool sub = op == BinaryOp::Sub;
  if (isInteger(a) && isInteger(b)) {
    int64_t r;
    bool overflow = sub ? __builtin_sub_overflow(asInteger(a), asInteger(b), &r)
                        : __builtin_mul_overflow(asInteger(a), asInteger(b), &r);
    if (overflow) return Error("integer overflow");
    return Value(r);
  }
  if (a.is_number() && b.is_number()) {
    return Value(sub ? asDouble(a) - asDouble(b) : asDouble(a) * asDouble(b));
  }
  return typeError(sub ? "subtract" : "multiply", a, b);
}

// Divides as doubles even for two integers, so 7 / 2 is 3.5 and 6 / 3 is a floating-point 2.
Result<Value> divide(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number()) return typeError("divide", a, b);
  if (asDouble(b) == 0) return Error("division by zero");
  return Value(asDouble(a) / asDouble(b));
}

// The remainder takes the sign of the divisor, as in Jinja.
Result<Value> modulo(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number()) return typeError("take the remainder of", a, b);
  if (asDouble(b) == 0) return Error("division by zero");
  if (isInteger(a) && isInteger(b)) {
    int64_t x = asInteger(a), y = asInteger(b);
    // The smallest int64_t % -1 overflows, which is undefined and can trap; the remainder by -1 is
    // 0 for every x.
    if (y == -1) return Value(int64_t{0});
    int64_t r = x % y;
    // C++ gives the remainder the sign of x, so it is shifted by y when the signs differ: -7 % 3
    // is first -1, then 2, and 7 % -3 is first 1, then -2.
    if (r != 0 && ((r < 0) != (y < 0))) r += y;
    return Value(r);
  }
  double y = asDouble(b);
  double r = std::fmod(asDouble(a), y);
  if (r != 0 && ((r < 0) != (y < 0))) r += y;
  return Value(r);
}

Result<int> order(const Value& a, const Value& b) {
  if (isInteger(a) && isInteger(b)) {
    int64_t x = asInteger(a), y = asInteger(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_number() && b.is_number()) {
    double x = asDouble(a), y = asDouble(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (isText(a) && isText(b)) {
    int c = textView(a).compare(textView(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return typeError("compare", a, b);
}

// Looks for a substring in text, an equal item in a list or a key in an object. An empty needle is
// found in any text, and null holds nothing, so a missing list needs no test of its own in a
// template.
Result<Value> contains(const Value& needle, const Value& haystack) {
  if (isText(haystack)) {
    if (!isText(needle)) return typeError("look for", needle, haystack);
    return Value(textView(haystack).find(textView(needle)) != std::string_view::npos);
  }
  if (haystack.is_array()) {
    for (const Value& item : haystack) {
      if (valuesEqual(item, needle)) return Value(true);
    }
    return Value(false);
  }
  if (haystack.is_object()) {
    if (!isText(needle)) return Value(false);
    return Value(haystack.contains(textView(needle)));
  }
  if (haystack.is_null()) return Value(false);
  return typeError("look for", needle, haystack);
}

Result<Value> compareWith(BinaryOp op, const Value& a, const Value& b) {
  Result<int> c = order(a, b);
  if (!c) return c.error();
  switch (op) {
    case BinaryOp::Lt:
      return Value(*c < 0);
    case BinaryOp::Le:
      return Value(*c <= 0);
    case BinaryOp::Gt:
      return Value(*c > 0);
    // This is Ge: applyBinary sends only the four ordering operators here.
    default:
      return Value(*c >= 0);
  }
}

template <typename Int>
void appendInteger(std::string& out, Int n) {
  // The longest values, the smallest int64_t and the largest uint64_t, take 20 characters, so
  // to_chars cannot run out of room and ec needs no test.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

}  // namespace

bool isText(const Value& value) { return value.is_string() || trustOf(value) != Trust::None; }

// The view borrows from value, so it must not be kept past the value's life or a change to it. A
// value that is not text gives an empty view.
std::string_view textView(const Value& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  return trustedText(value);
}

// Text is judged by length alone, so "0" and "false" are true.
bool truthy(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return false;
    case Value::value_t::boolean:
      return value.get<bool>();
    case Value::value_t::number_integer:
      return value.get<int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return value.get<uint64_t>() != 0;
    case Value::value_t::number_float:
      return value.get<double>() != 0;
    case Value::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Value::value_t::binary:
      return !trustedText(value).empty();
    default:
      return !value.empty();
  }
}

void appendText(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return;
    case Value::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      appendInteger(out, value.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      appendInteger(out, value.get<uint64_t>());
      return;
    case Value::value_t::binary:
      out += trustedText(value);
      return;
    default:
      // Floats, lists and objects are printed as JSON. toPlain comes first because JSON has no
      // binary type; an answer slot inside a list thus becomes "", while one printed directly
      // keeps its placeholder.
      out += toSafeJSON(toPlain(value));
      return;
  }
}

std::string toText(const Value& value) {
  std::string out;
  appendText(out, value);
  return out;
}

std::string_view typeName(const Value& value) {
  if (value.is_null()) return "none";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (isText(value)) return "string";
  if (value.is_array()) return "list";
  if (value.is_object()) return "object";
  return "binary";
}

size_t codePointCount(std::string_view text) {
  size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is C3 A9: C3 counts, A9
  // does not, which gives 1.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool valuesEqual(const Value& a, const Value& b) {
  // Compares by text, so a marked value equals a plain string with the same bytes. A binary that
  // is not text equals nothing, not even itself.
  if (a.is_binary() || b.is_binary()) return isText(a) && isText(b) && textView(a) == textView(b);
  return a == b;
}

Result<Value> applyBinary(BinaryOp op, const Value& a, const Value& b, size_t max_string) {
  switch (op) {
    case BinaryOp::Eq:
      return Value(valuesEqual(a, b));
    case BinaryOp::Ne:
      return Value(!valuesEqual(a, b));
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge:
      return compareWith(op, a, b);
    case BinaryOp::In:
      return contains(a, b);
    case BinaryOp::NotIn: {
      // An error has to be passed on before the result is inverted, since there is no boolean to
      // read then.
      Result<Value> found = contains(a, b);
      if (!found) return found;
      return Value(!found->get<bool>());
    }
    case BinaryOp::Add:
      return add(a, b, max_string);
    case BinaryOp::Sub:
    case BinaryOp::Mul:
      return subtractOrMultiply(op, a, b);
    case BinaryOp::Div:
      return divide(a, b);
    case BinaryOp::Mod:
      return modulo(a, b);
    case BinaryOp::Concat: {
      // Concat turns both sides into text, so 1 ~ 2 is "12" and null adds nothing, where Add would
      // give 3 or a type error.
      std::string text = toText(a);
      appendText(text, b);
      return checkedString(std::move(text), max_string);
    }
    default:
      return Error("bad operator");
  }
}

Result<Value> negate(const Value& value) {
  if (isInteger(value)) {
    int64_t v = asInteger(value);
    // The smallest int64_t has no positive counterpart, so -v would overflow.
    if (v == std::numeric_limits<int64_t>::min()) return Error("integer overflow");
    return Value(-v);
  }
  if (value.is_number()) return Value(-asDouble(value));
  return Error(fmt::format("cannot negate {}", typeName(value)));
}

}  // namespace nb::tmpl::detail
