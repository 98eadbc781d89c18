#pragma once
// Renders templates given as source text, for tests.
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/tmpl/template.h"

namespace nb::tmpl::testing {

// Adds the templates in order; the first error, if any, is returned as the result.
inline Result<std::string> renderSources(
    std::initializer_list<std::pair<std::string, std::string>> sources, const Value& data = {},
    const RenderContext& ctx = {}) {
  TemplateSet set;
  for (const auto& [name, text] : sources) {
    if (Error err = set.addString(name, text)) return err;
  }
  return set.render(sources.begin()->first, data, ctx);
}

// One template named "t".
inline Result<std::string> renderOne(const std::string& text, const Value& data = {},
                                     const RenderContext& ctx = {}) {
  return renderSources({{"t", text}}, data, ctx);
}

// The output, or "ERROR: " and the message.
inline std::string outputOrError(const Result<std::string>& result) {
  return result ? *result : "ERROR: " + result.error().message();
}

}  // namespace nb::tmpl::testing
