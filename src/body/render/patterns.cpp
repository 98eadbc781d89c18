#include "body/render/patterns.h"

namespace nb::render_detail {

RE2::Options Patterns::latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

namespace {
// Compiles the patterns while the program starts rather than on the first page view.
[[maybe_unused]] const Patterns& compiled_at_start = patterns();
}  // namespace

std::string replaceAll(std::string_view text, const RE2& pattern, std::string_view replacement) {
  return replaceEach(text, pattern, 1, [&](const std::vector<std::string_view>&) {
    return std::string(replacement);
  });
}

}  // namespace nb::render_detail
