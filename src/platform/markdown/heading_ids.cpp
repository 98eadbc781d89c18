/*
 * Derives heading ids from heading text and keeps them unique within one HeadingIds object.
 * headingSlug is a pure function of the text; next adds a number when the slug is taken and
 * records each id it returns.
 */
#include "platform/markdown/heading_ids.h"

#include <fmt/format.h>

namespace nb::markdown::detail {

namespace {

bool isASCIISpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimASCIISpace(std::string_view text) {
  while (!text.empty() && isASCIISpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isASCIISpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string headingSlug(std::string_view text) {
  std::string slug;
  // Trimming first avoids hyphens at the ends. Inner ones are not merged: "A - B" becomes "a---b".
  for (char c : trimASCIISpace(text)) {
    if (c >= 'A' && c <= 'Z') {
      slug.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug.push_back(c);
    } else if (isASCIISpace(c) || c == '-' || c == '_') {
      slug.push_back('-');
    }
  }
  if (slug.empty()) slug = "heading";
  return slug;
}

// Three headings "Intro" give intro, intro-1 and intro-2. Numbered ids are recorded too, so a
// later heading "Intro 1" becomes intro-1-1.
std::string HeadingIds::next(std::string_view heading_text) {
  std::string slug = headingSlug(heading_text);
  if (used_.insert(slug).second) return slug;
  // Remembering where the search for this slug stopped keeps many equal headings linear.
  int& suffix = next_suffix_.try_emplace(slug, 1).first->second;
  for (;; ++suffix) {
    std::string candidate = fmt::format("{}-{}", slug, suffix);
    if (used_.insert(candidate).second) {
      // Moves the stored counter past the number just used, as suffix refers to the map entry.
      ++suffix;
      return candidate;
    }
  }
}

}  // namespace nb::markdown::detail
