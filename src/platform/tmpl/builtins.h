#pragma once
// The filters and functions every template has: length, default, upper, lower, trim, join,
// safe, json, escape, int, string, first, last, replace, truncate, urlencode, range.
#include <span>
#include <string_view>

#include "platform/base/error.h"
#include "platform/tmpl/ref.h"
#include "platform/tmpl/template.h"

namespace nb::tmpl::detail {

using Args = std::span<Ref>;

struct Builtin {
  std::string_view name;
  size_t min_args;
  size_t max_args;
  Result<Ref> (*fn)(Args args, const Limits& limits);
};

const Builtin* findBuiltin(std::string_view name);

}  // namespace nb::tmpl::detail
