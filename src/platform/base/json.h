#pragma once
// The one dynamic value type: database rows, page data, template data and JSON answers.
#include <nlohmann/json.hpp>

#include <string>

namespace nb {

using Value = nlohmann::json;

// JSON text that is safe inside an HTML page: '<', '>', '&', U+2028 and U+2029 are written
// as \u003c, \u003e, \u0026, \u2028 and \u2029. Invalid UTF-8 is replaced, never thrown on.
// indent < 0 writes compact JSON.
std::string toSafeJSON(const Value& v, int indent = -1);

// Escapes the same five characters in JSON text that is already valid.
std::string escapeJSONForHTML(const std::string& json);

}  // namespace nb
