#pragma once
// Upgrade package files in the working directory: the package name rule, safe joins, the
// directory listing, versions read from names and compared, and file digests.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb::upgrade {

struct otaFileEntry {
  std::string Filename;
  std::string Version;
  int64_t SizeBytes = 0;
  int64_t ModifiedAt = 0;
  bool IsPartial = false;
  std::string VerifyState;
  std::string ExpectedSHA;
};
void to_json(Value& out, const otaFileEntry& entry);

// Backslashes become "/", the text after the last "/" remains, blanks around it are trimmed.
std::string filepathBaseSafe(std::string_view name);

// "<product>-N.N.N.zip" or the same with ".part", matched on the base name, case-sensitive.
bool otaAllowedBasename(std::string_view name);
bool otaIsPartialName(std::string_view name);

// The base name joined to the directory; an error when it fails the package name rule or
// would not lie directly inside the directory.
Result<std::filesystem::path> otaSafeJoin(const std::filesystem::path& dir, std::string_view name);

// Package files of the directory, higher versions first, a complete package before its part
// file, newer first; an empty list when there are none.
Result<std::vector<otaFileEntry>> scanOTAFiles(const std::filesystem::path& dir);

// "nimbora-2.186.3.zip.part" gives "2.186.3"; names of another product give "".
std::string parseOTAVersionFromName(std::string_view name);

std::vector<int64_t> otaSemVerParts(std::string_view version);
int otaSemVerCompare(std::string_view a, std::string_view b);

// The file's SHA-256 (64 lower-case hex digits; "" when unreadable), streamed.
struct DigestCheck {
  bool ok = false;
  std::string sha256;
};
DigestCheck verifyOTAFileSHA256(const std::filesystem::path& path, std::string_view expected);

}  // namespace nb::upgrade
