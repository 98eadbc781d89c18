#pragma once
// Trusted values are binary JSON values with a private subtype: JSON text never parses into
// binary, so no data from outside can pass for one.
#include <string_view>

#include "platform/base/json.h"

namespace nb::tmpl::detail {

enum class Trust { None, HTML, CSS, JS, Slot };

Trust trustOf(const Value& value);

// The text of a trusted value; empty for any other value.
std::string_view trustedText(const Value& value);

// Whether value holds a trusted value at any depth.
bool containsTrusted(const Value& value);

}  // namespace nb::tmpl::detail
