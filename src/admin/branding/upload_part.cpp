/*
 * Brings an uploaded part into memory, from its data or its temporary file, and cuts it at
 * max_bytes without reporting the cut.
 */
#include <fstream>

#include "admin/branding/branding.h"

namespace nb::branding_detail {

bool readPart(const http::FilePart& part, size_t max_bytes, std::string& out) {
  if (part.temp_path.empty()) {
    out = part.data.substr(0, max_bytes);
    return true;
  }
  std::ifstream in(part.temp_path, std::ios::binary);
  if (!in) return false;
  out.resize(max_bytes);
  in.read(out.data(), static_cast<std::streamsize>(max_bytes));
  // A file shorter than max_bytes sets the end and fail bits but not bad, so it counts as success
  // and gcount gives its real length.
  if (in.bad()) return false;
  out.resize(static_cast<size_t>(in.gcount()));
  return true;
}

}  // namespace nb::branding_detail
