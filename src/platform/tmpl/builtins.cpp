/*
 * Implements the filters and functions that templates can call, and the table that findBuiltin
 * searches by name. Each one takes its arguments as a span, with a filter's input at index 0, and
 * returns a new value, an argument moved out of the span, a reference into one, or an error.
 * Because arguments may be moved from, a caller must not read them after the call. The functions
 * index the span up to their min_args without checking, so the table's argument counts must be
 * enforced before fn is called.
 */
#include "platform/tmpl/builtins.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/tmpl/escape.h"
#include "platform/tmpl/trusted.h"
#include "platform/tmpl/values.h"

namespace nb::tmpl::detail {
namespace {

Result<Ref> owned(Value v) { return Ref::own(std::move(v)); }

Error argError(std::string_view filter, std::string_view expected, const Value& got) {
  return Error(fmt::format("{}: expected {}, got {}", filter, expected, typeName(got)));
}

// Reads an integer argument without converting other types. An unsigned value above INT64_MAX is
// refused, since the cast to int64_t would turn it into a different number.
Result<int64_t> intArg(std::string_view filter, const Ref& arg) {
  if (!arg->is_number_integer()) return argError(filter, "an integer", *arg);
  if (arg->is_number_unsigned() && arg->get<uint64_t>() > INT64_MAX) {
    return Error(fmt::format("{}: integer out of range", filter));
  }
  return arg->get<int64_t>();
}

// The byte offset of the first code point at or after count code points.
size_t byteOffsetOfCodePoint(std::string_view text, size_t count) {
  size_t i = 0;
  for (; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a code point and are not counted. For "éa" and count 1,
    // the lead byte uses up the count, the second byte is skipped, and the result is 2.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == 0) return i;
    --count;
  }
  return text.size();
}

Result<Ref> length(Args args, const Limits&) {
  const Value& v = *args[0];
  if (isText(v)) return owned(static_cast<int64_t>(codePointCount(textView(v))));
  if (v.is_array() || v.is_object()) return owned(static_cast<int64_t>(v.size()));
  if (v.is_null()) return owned(int64_t{0});
  return argError("length", "a string, list or object", v);
}

// Uses the fallback for an undefined or null input; a truthy third argument widens that to any
// input that truthy rejects. Without a second argument the fallback is the empty string.
Result<Ref> defaultValue(Args args, const Limits&) {
  bool use_default = !args[0].defined() || args[0]->is_null();
  if (args.size() > 2 && truthy(*args[2])) use_default = !truthy(*args[0]);
  if (!use_default) return std::move(args[0]);
  if (args.size() > 1) return std::move(args[1]);
  return owned("");
}

Result<Ref> changeCase(const Value& v, bool upper) {
  // Goes through ICU because a case change can alter the length: "ß" in upper case is "SS". These
  // calls take ICU's default locale.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(toText(v));
  if (upper) {
    text.toUpper();
  } else {
    text.toLower();
  }
  std::string out;
  text.toUTF8String(out);
  return owned(std::move(out));
}

Result<Ref> upper(Args args, const Limits&) { return changeCase(*args[0], true); }
Result<Ref> lower(Args args, const Limits&) { return changeCase(*args[0], false); }

Result<Ref> trim(Args args, const Limits&) {
  std::string text = toText(*args[0]);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0, end = length;
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    // Steps over a whole code point, so Unicode blanks are removed as well as ASCII ones. A
    // malformed sequence gives a negative c, which ends the trimming and leaves those bytes in
    // place.
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return owned(text.substr(begin, end - begin));
}

Result<Ref> join(Args args, const Limits& limits) {
  const Value& list = *args[0];
  if (list.is_null()) return owned("");
  if (!list.is_array()) return argError("join", "a list", list);
  std::string separator = args.size() > 1 ? toText(*args[1]) : "";
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += separator;
    appendText(out, list[i]);
    // Tested after each item, so a long list stops soon after it passes the limit instead of being
    // built in full.
    if (out.size() > limits.max_output_bytes) return Error("join: string too long");
  }
  return owned(std::move(out));
}

// Marks the text as HTML without escaping it. A value that already has that mark is passed on
// unchanged.
Result<Ref> safe(Args args, const Limits&) {
  if (trustOf(*args[0]) == Trust::HTML) return std::move(args[0]);
  return owned(trustedHTML(toText(*args[0])));
}

Result<Ref> json(Args args, const Limits&) {
  return owned(trustedJS(toSafeJSON(toPlain(*args[0]))));
}

Result<Ref> escape(Args args, const Limits&) {
  // Markup already marked as HTML is not escaped a second time, which would turn "&amp;" into
  // "&amp;amp;".
  if (trustOf(*args[0]) == Trust::HTML) return std::move(args[0]);
  std::string out;
  appendHTMLEscaped(out, toText(*args[0]));
  return owned(trustedHTML(std::move(out)));
}

// Jinja's int: integers stay, numbers and numeric text are cut to an integer, anything else
// becomes the default.
Result<Ref> toInt(Args args, const Limits&) {
  const Value& v = *args[0];
  Value fallback = args.size() > 1 ? *args[1] : Value(int64_t{0});
  if (v.is_number_integer()) return std::move(args[0]);
  if (v.is_boolean()) return owned(int64_t{v.get<bool>()});
  double number = NAN;
  if (v.is_number_float()) {
    number = v.get<double>();
  } else if (isText(v)) {
    std::string text(textView(v));
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    long long parsed = std::strtoll(start, &end, 10);
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    if (end != start && *end == '\0' && errno == 0) return owned(static_cast<int64_t>(parsed));
    // Reached when the text is not a whole integer in range. For "1e3" strtoll stops at the "e",
    // and strtod then gives 1000; "3.7" gives 3.7, cut to 3 below.
    number = std::strtod(start, &end);
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    if (end == start || *end != '\0') number = NAN;
  }
  // The bound lies just under 2^63, about 9.22e18, because casting a double outside the int64_t
  // range is undefined. NaN, from text that is no number, also ends here.
  if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return owned(std::move(fallback));
  return owned(static_cast<int64_t>(number));
}

Result<Ref> toString(Args args, const Limits&) {
  if (args[0]->is_string()) return std::move(args[0]);
  return owned(toText(*args[0]));
}

Result<Ref> firstOrLast(Ref& arg, bool first) {
  const Value& v = *arg;
  if (v.is_array()) {
    if (v.empty()) return Ref();
    const Value& item = first ? v.front() : v.back();
    // An item of an owned list is copied, because the list goes away with its Ref; an item of a
    // borrowed list can be referred to in place.
    return arg.owned() ? Ref::own(item) : Ref::borrow(item);
  }
  if (isText(v)) {
    std::string_view text = textView(v);
    if (text.empty()) return owned("");
    size_t count = codePointCount(text);
    // Code points are mapped to byte offsets: for the last one of "né", the count is 2, begin is 1
    // and end is 3, so both bytes of "é" are kept.
    size_t begin = byteOffsetOfCodePoint(text, first ? 0 : count - 1);
    size_t end = byteOffsetOfCodePoint(text, first ? 1 : count);
    return owned(std::string(text.substr(begin, end - begin)));
  }
  if (v.is_null()) return Ref();
  return argError(first ? "first" : "last", "a list or string", v);
}

Result<Ref> first(Args args, const Limits&) { return firstOrLast(args[0], true); }
Result<Ref> last(Args args, const Limits&) { return firstOrLast(args[0], false); }

Result<Ref> replace(Args args, const Limits& limits) {
  std::string text = toText(*args[0]);
  std::string from = toText(*args[1]);
  std::string to = toText(*args[2]);
  // Counting down from -1 does not reach zero in practice, so no fourth argument means no limit on
  // replacements.
  int64_t count = -1;
  if (args.size() > 3) {
    Result<int64_t> n = intArg("replace", args[3]);
    if (!n) return n.error();
    count = *n;
  }
  // An empty search text would match at pos without moving it forward, and the loop would not
  // advance.
  if (from.empty()) return owned(std::move(text));
  std::string out;
  size_t pos = 0;
  for (size_t hit = text.find(from); hit != std::string::npos && count != 0;
       hit = text.find(from, pos), --count) {
    out.append(text, pos, hit - pos).append(to);
    pos = hit + from.size();
    if (out.size() > limits.max_output_bytes) return Error("replace: string too long");
  }
  out.append(text, pos);
  return owned(std::move(out));
}

// Jinja's truncate(length=255, killwords=false, end="...", leeway=5).
Result<Ref> truncate(Args args, const Limits&) {
  std::string text = toText(*args[0]);
  int64_t length = 255, leeway = 5;
  if (args.size() > 1) {
    Result<int64_t> n = intArg("truncate", args[1]);
    if (!n) return n.error();
    length = *n;
  }
  bool kill_words = args.size() > 2 && truthy(*args[2]);
  std::string end = args.size() > 3 ? toText(*args[3]) : "...";
  if (args.size() > 4) {
    Result<int64_t> n = intArg("truncate", args[4]);
    if (!n) return n.error();
    leeway = *n;
  }
  int64_t end_length = static_cast<int64_t>(codePointCount(end));
  if (length < end_length) return Error("truncate: length is shorter than the end text");
  // With length 10, leeway 5 and "...", a text of 15 code points is returned whole. One of 16 is
  // cut to 7 code points, then back to its last space unless kill_words is set, and the end text
  // is added.
  if (static_cast<int64_t>(codePointCount(text)) <= length + leeway) return owned(std::move(text));
  std::string kept = text.substr(0, byteOffsetOfCodePoint(text, length - end_length));
  if (!kill_words) {
    size_t space = kept.rfind(' ');
    if (space != std::string::npos) kept.resize(space);
  }
  return owned(kept + end);
}

// Percent-encodes byte by byte, so "é" becomes %C3%A9. A space becomes '+' with plus_space and %20
// without it.
void appendQuoted(std::string& out, std::string_view text, bool keep_slash, bool plus_space) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || c == '_' || c == '.' || c == '-' || c == '~' || (keep_slash && c == '/')) {
      out += ch;
    } else if (plus_space && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

// Text is quoted for a URL path (keeping '/'); an object becomes a query string.
Result<Ref> urlencode(Args args, const Limits&) {
  const Value& v = *args[0];
  std::string out;
  if (!v.is_object()) {
    std::string scratch;
    appendQuoted(out, isText(v) ? textView(v) : (scratch = toText(v)), true, false);
    return owned(std::move(out));
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!out.empty()) out += '&';
    appendQuoted(out, it.key(), false, true);
    out += '=';
    appendQuoted(out, toText(it.value()), false, true);
  }
  return owned(std::move(out));
}

Result<Ref> range(Args args, const Limits& limits) {
  std::array<int64_t, 3> n{0, 0, 1};
  for (size_t i = 0; i < args.size(); ++i) {
    Result<int64_t> value = intArg("range", args[i]);
    if (!value) return value.error();
    // A single argument is the stop value, so range(5) runs from 0 to 4 with the default step of
    // 1.
    n[args.size() == 1 ? 1 : i] = *value;
  }
  auto [start, stop, step] = n;
  if (step == 0) return Error("range: step must not be zero");
  // Computed in floating point because stop - start can overflow int64_t. range(0, 10, 3) gives
  // ceil(10/3) = 4 items: 0, 3, 6, 9. A step pointing away from stop gives a count of zero or
  // less, and the loop below adds nothing.
  long double count = std::ceil(static_cast<long double>(stop - static_cast<long double>(start)) /
                                static_cast<long double>(step));
  if (count > static_cast<long double>(limits.max_loop_iterations)) {
    return Error("range: too many items");
  }
  Value list = Value::array();
  for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
    list.push_back(i);
    // Near the ends of the int64_t range the next item may not fit; stopping here avoids a wrapped
    // value that would keep the loop going.
    if (__builtin_add_overflow(i, step, &i)) break;
  }
  return owned(std::move(list));
}

constexpr Builtin kBuiltins[] = {
    {"default", 1, 3, defaultValue},
    {"escape", 1, 1, escape},
    {"first", 1, 1, first},
    {"int", 1, 2, toInt},
    {"join", 1, 2, join},
    {"json", 1, 1, json},
    {"last", 1, 1, last},
    {"length", 1, 1, length},
    {"lower", 1, 1, lower},
    {"range", 1, 3, range},
    {"replace", 3, 4, replace},
    {"safe", 1, 1, safe},
    {"string", 1, 1, toString},
    {"trim", 1, 1, trim},
    {"truncate", 1, 5, truncate},
    {"upper", 1, 1, upper},
    {"urlencode", 1, 1, urlencode},
};

}  // namespace

// Returns null for an unknown name. The result points into a constant table, so it can be kept for
// the life of the program.
const Builtin* findBuiltin(std::string_view name) {
  for (const Builtin& builtin : kBuiltins) {
    if (builtin.name == name) return &builtin;
  }
  return nullptr;
}

}  // namespace nb::tmpl::detail
