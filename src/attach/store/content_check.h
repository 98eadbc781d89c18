#pragma once
// What an uploaded file is, decided from its first bytes and its name, and the cleaning of
// the name kept for display and downloads. Failures carry the sentence shown to the member.
#include <string>
#include <string_view>

#include "attach/store/driver.h"

namespace nb::attachdrv {

struct Detected {
  std::string kind;  // "image", "media" or "file" (DetectUpload only)
  std::string mime;
  std::string ext;  // with its leading dot
};

// `head` is the start of the file (at least its first 64 bytes, or all of a shorter file).
Result<Detected> DetectImageMime(std::string_view head, std::string_view name);
Result<Detected> DetectMediaMime(std::string_view head, std::string_view name,
                                 const ExtSet& allowed_media);
Result<Detected> DetectFileMime(std::string_view head, std::string_view name,
                                const ExtSet& allowed_files);
Result<Detected> DetectUpload(std::string_view head, std::string_view name,
                              const ExtSet& allowed_images, const ExtSet& allowed_files,
                              const ExtSet& allowed_media);
Error rejectDangerousFilename(std::string_view name, std::string_view ext);
std::string MimeFromExt(std::string_view ext);
// The type a stored file goes out under: a type a browser could run as a page or a script
// (HTML, XML, SVG, JavaScript) or none at all is "application/octet-stream".
std::string StoredContentType(std::string_view mime);
// The extension of a name's last path element ("" without a dot), normalised.
std::string extOfName(std::string_view name);
// Last path element only, no control, bidirectional-override or reserved characters, at most
// 180 bytes, never cut inside a UTF-8 character; "image.bin" when nothing usable is left.
std::string SafeOriginalFilename(std::string_view name);

}  // namespace nb::attachdrv
