#pragma once
// Byte sizes for people and the Content-Disposition value of downloads.
#include <cstdint>
#include <string>
#include <string_view>

namespace nb {

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 GB"; a negative count is 0.
std::string FormatBytes(int64_t bytes);

// attachment; filename="<ASCII fallback>"; filename*=UTF-8''<percent-encoded name>
std::string ContentDispositionAttachment(std::string_view stored_name);

// The cleaned name with every control, non-ASCII, '"' and '\' character as one "_", then
// "." and "_" trimmed at both ends; "download" when nothing is left.
std::string asciiFilenameFallback(std::string_view name);

}  // namespace nb
