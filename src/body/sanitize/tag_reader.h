#pragma once
// Start and end tags read with the HTML5 tokenizer's tag and attribute rules, so that this code
// and the parser agree on where every tag ends.
#include <string>
#include <string_view>
#include <vector>

namespace nb::sanitize_detail {

struct RawAttribute {
  std::string name;        // lower-cased
  std::string_view value;  // without quotes; character references not decoded
};

struct RawTag {
  std::string name;  // lower-cased
  bool is_end = false;
  size_t begin = 0;  // at "<"
  size_t end = 0;    // after ">"
  std::vector<RawAttribute> attributes;
};

// Reads the tag at `lt`, which starts "<" or "</" followed by an ASCII letter, into `tag`
// (whose buffers are reused). False when the text ends inside the tag: the parser then drops
// the tag and everything after it.
bool readTag(std::string_view html, size_t lt, RawTag& tag);

bool isAsciiAlpha(char c);

// The tokenizer's white space: space, tab, line feed, form feed and carriage return.
bool isTagSpace(char c);

}  // namespace nb::sanitize_detail
