#pragma once
// Values written into page scripts, and the console's navigation icons.
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace nb {

// The value as compact JSON with sorted keys and <, >, &, U+2028, U+2029 escaped; "{}" when it
// cannot be encoded.
std::string mustJSON(const Value& value);

// The value's text (a string as it is, null as "", anything else in its printed form) as one
// JSON string literal with its quotes, escaped as mustJSON; "\"\"" when encoding fails.
std::string jsStringLiteral(const Value& value);

// The icon class of a console navigation key (trimmed); "bx-cog" for an unknown key.
std::string adminNavIcon(std::string_view key);

}  // namespace nb
