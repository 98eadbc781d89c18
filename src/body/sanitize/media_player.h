#pragma once
// The one player markup that video and audio elements of member HTML become.
#include <string>
#include <string_view>

namespace nb::sanitize_detail {

// The house player for `tag_name` ("video" or "audio") playing `src`, or the empty string when
// the tag is neither or NormalizeMediaSrc refuses the source.
std::string safeMediaHTML(std::string_view tag_name, std::string_view src);

}  // namespace nb::sanitize_detail
