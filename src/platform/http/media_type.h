#pragma once
// Values of the shape `type; name=value; name="quoted value"` (Content-Type,
// Content-Disposition).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nb::http {

struct MediaType {
  std::string type;                           // lower-cased, e.g. "multipart/form-data"
  std::map<std::string, std::string> params;  // names lower-cased; first of a repeated name
};

// nullopt when the type or a parameter is malformed.
std::optional<MediaType> parseMediaType(std::string_view text);

}  // namespace nb::http
