#pragma once
// Whether an address in member HTML may stay. Judged the way a browser reads it, after entity
// decoding (the parser's job): controls and spaces at the ends and tabs and line breaks
// anywhere do not hide a scheme.
#include <string_view>

namespace nb::sanitize_detail {

// Relative addresses and http, https, ftp, mailto, tel and magnet addresses are safe, and so
// are image data URLs (png, jpeg, jpg, gif, webp). Every other scheme (javascript:, vbscript:,
// other data: types …) is not.
bool isSafeURL(std::string_view url);

// "data:image/png;…", "data:image/jpeg,…" and the like: one of the five image types right after
// "data:", ended by ";" or ",". Letter case does not matter.
bool isImageDataURL(std::string_view url);

}  // namespace nb::sanitize_detail
