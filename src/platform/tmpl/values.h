#pragma once
// What the template language does with values: truth, text, comparison and arithmetic.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/tmpl/ast.h"

namespace nb::tmpl::detail {

// Jinja's truth: null, false, 0, and empty strings, lists and objects are false.
bool truthy(const Value& value);

// The text a value prints as: strings as they are, numbers in decimal, true/false, null as
// nothing, lists and objects as JSON, trusted values as their text.
void appendText(std::string& out, const Value& value);
std::string toText(const Value& value);

// Whether the value is a string or a trusted value, and its text when it is.
bool isText(const Value& value);
std::string_view textView(const Value& value);

std::string_view typeName(const Value& value);
size_t codePointCount(std::string_view text);

bool valuesEqual(const Value& a, const Value& b);

// Every binary operator except and/or. Strings built here may not exceed max_string bytes.
Result<Value> applyBinary(BinaryOp op, const Value& a, const Value& b, size_t max_string);

Result<Value> negate(const Value& value);

}  // namespace nb::tmpl::detail
