#pragma once
// Writes a parsed HTML tree back out through the allow-list.
#include <gumbo.h>

#include <string>

namespace nb::sanitize_detail {

// Elements that are not allowed lose their tags but keep their text; scripts, styles and the
// like go with their content; video and audio become the house player; comments go.
std::string writeSanitizedTree(const GumboVector& nodes);

}  // namespace nb::sanitize_detail
