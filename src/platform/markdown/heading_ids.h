#pragma once
// Ids of the headings of one document.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nb::markdown::detail {

// The id of a heading text: ASCII letters lower-cased, letters and digits kept, white space,
// '-' and '_' written as '-', everything else dropped; an empty result is "heading".
std::string headingSlug(std::string_view text);

class HeadingIds {
 public:
  // The slug of the text, or the first of slug-1, slug-2 ... not handed out before.
  std::string next(std::string_view heading_text);

 private:
  std::unordered_set<std::string> used_;
  std::unordered_map<std::string, int> next_suffix_;
};

}  // namespace nb::markdown::detail
