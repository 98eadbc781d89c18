/*
 * Packs text into a binary value whose subtype says in which context it may be written unescaped,
 * and reads both back. trustOf maps the subtype to a kind, and trustedText relies on it before it
 * exposes the bytes. toPlain undoes the marking, using containsTrusted to decide whether a value
 * needs rebuilding.
 */
#include "platform/tmpl/trusted.h"

#include "platform/tmpl/template.h"

namespace nb::tmpl {
namespace {

// trustOf tells the kinds apart by these numbers alone, so they must differ, and a new kind also
// needs a case there.
constexpr std::uint64_t kHTMLSubtype = 0x6e62'0001;
constexpr std::uint64_t kCSSSubtype = 0x6e62'0002;
constexpr std::uint64_t kJSSubtype = 0x6e62'0003;
constexpr std::uint64_t kSlotSubtype = 0x6e62'0004;

Value makeTrusted(std::string text, std::uint64_t subtype) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), subtype);
}

}  // namespace

Value trustedHTML(std::string html) { return makeTrusted(std::move(html), kHTMLSubtype); }
Value trustedCSS(std::string css) { return makeTrusted(std::move(css), kCSSSubtype); }
Value trustedJS(std::string js) { return makeTrusted(std::move(js), kJSSubtype); }
Value answerSlot(std::string placeholder) {
  return makeTrusted(std::move(placeholder), kSlotSubtype);
}

Value toPlain(const Value& value) {
  if (!detail::containsTrusted(value)) return value;
  if (value.is_binary()) {
    if (detail::trustOf(value) == detail::Trust::Slot) return "";
    return std::string(detail::trustedText(value));
  }
  // Only a list or object gets here: binaries returned above, and containsTrusted is false for
  // other scalars.
  Value copy = value.is_array() ? Value::array() : Value::object();
  if (value.is_array()) {
    for (const Value& item : value) copy.push_back(toPlain(item));
  } else {
    for (auto it = value.begin(); it != value.end(); ++it) copy[it.key()] = toPlain(it.value());
  }
  return copy;
}

namespace detail {

Trust trustOf(const Value& value) {
  if (!value.is_binary()) return Trust::None;
  const Value::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype()) return Trust::None;
  switch (bytes.subtype()) {
    case kHTMLSubtype:
      return Trust::HTML;
    case kCSSSubtype:
      return Trust::CSS;
    case kJSSubtype:
      return Trust::JS;
    case kSlotSubtype:
      return Trust::Slot;
    default:
      return Trust::None;
  }
}

// The view points into value's own bytes and must not outlive them.
std::string_view trustedText(const Value& value) {
  if (trustOf(value) == Trust::None) return {};
  const Value::binary_t& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Counts every binary, even one of kind None, so that toPlain turns that one into "" and leaves no
// binary behind.
bool containsTrusted(const Value& value) {
  if (value.is_binary()) return true;
  if (!value.is_structured()) return false;
  for (const Value& item : value) {
    if (containsTrusted(item)) return true;
  }
  return false;
}

}  // namespace detail
}  // namespace nb::tmpl
