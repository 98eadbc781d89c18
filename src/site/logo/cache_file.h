#pragma once
// Files the console writes under ./cache: written whole to a temporary file beside the target,
// then renamed over it, so a reader never sees half a file.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace nb {

// Creates the folder (mode 0755) when missing.
Error ensureCacheFolder(const std::string& folder);
// Writes `bytes` to `path` with `mode` through "<path>.tmp-<random>" and a rename.
Error writeFileAtomically(const std::string& path, std::string_view bytes, int mode = 0644);
// The whole file, or nothing when it cannot be read or is larger than max_bytes.
bool readSmallFile(const std::string& path, size_t max_bytes, std::string& out);

}  // namespace nb
