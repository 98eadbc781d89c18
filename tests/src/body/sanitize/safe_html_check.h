#pragma once
// An independent check of sanitiser output: parses it as a browser would and lists whatever in
// it could run script.
#include <string>
#include <string_view>

namespace nb::testing {

// Empty when nothing in `html` can run script: no script-capable or embedding element, no
// foreign (SVG, MathML) content, no event-handler or srcdoc attribute, no attribute value that
// is a javascript:, vbscript: or non-image data: address, no scriptable inline style.
// Otherwise one line per finding.
std::string unsafeParts(std::string_view html);

}  // namespace nb::testing
