#pragma once
// Builds the tree of one template from its source.
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/tmpl/ast.h"

namespace nb::tmpl::detail {

// Errors read "<name>:<line>: <message>".
Result<std::unique_ptr<Template>> parseTemplate(const std::string& name, std::string_view source);

}  // namespace nb::tmpl::detail
