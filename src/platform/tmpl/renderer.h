#pragma once
// Executes an analysed template with one page's data.
#include <string>

#include "platform/base/error.h"
#include "platform/tmpl/analysis.h"
#include "platform/tmpl/template.h"

namespace nb::tmpl::detail {

// Appends the page to out. Errors read "<template>:<line>: <message>".
Error renderAnalysis(const Analysis& entry, const Value& data, const RenderContext& ctx,
                     const Limits& limits, std::string& out);

}  // namespace nb::tmpl::detail
