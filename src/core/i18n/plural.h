#pragma once
// Texts with a number in them ("%d downloads"). A pack gives the text under its key and, when
// its language writes one differently, the form for one under the key + ".one". Both forms are
// looked up along the same fallback chain, so a pack that gives a counted text gives its ".one"
// form too (with the same text when its language does not inflect, as zh-cn).
#include <cstdint>
#include <string>
#include <string_view>

namespace nb {

// The text of `key` for `count` in language `code`, with its first "%d" replaced by the count.
std::string TLangCount(std::string_view code, std::string_view key, int64_t count);

}  // namespace nb
