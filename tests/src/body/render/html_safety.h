#pragma once
// Judges HTML the way a browser reads it (an HTML5 parse) and lists what could run script.
#include <string>
#include <string_view>
#include <vector>

namespace nb::testing_support {

// One line per finding: an executable element, an event handler, a dangerous URL scheme or a
// script-bearing style. Empty when the HTML is inert.
std::vector<std::string> scriptHazards(std::string_view html);

}  // namespace nb::testing_support
