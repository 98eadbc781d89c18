#pragma once
// IP-region database updates: the hub's offer for one kind ("v4" or "v6"), the background
// download (at most one at a time) with its status record, and the installation, which replaces
// the live database only after the new file has loaded and verified in full, then reloads the
// lookup service. Paths are relative to the working directory.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ipgeo/xdb.h"
#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb::ipgeo {

inline constexpr int64_t kMaxIpgeoPackageBytes = 80LL * 1024 * 1024;

struct HubIpgeoPackage {
  std::string kind;
  std::string release_date;
  int64_t published_at = 0;
  std::string filename;
  std::string package_url;
  std::string sha256;
  int64_t size_bytes = 0;
  std::string title;
};

// The hub's package for the kind: none when the hub has none (or names no address or digest);
// an error text fit for the console otherwise.
Result<std::optional<HubIpgeoPackage>> fetchHubIpgeoPackage(const std::string& kind);

// Looks the package up within the call, then downloads and installs it in the background.
Error StartIpgeoDownload(const std::string& kind);
Error runIpgeoDownloadAndInstall(const HubIpgeoPackage& pkg);

// Unpacks the single entry named expected_name into target (through target + ".tmp"), and moves
// it over target only once it opens as a database of the given IP version.
Error extractIpgeoZipSingleXdb(const std::string& zip_path, const std::string& target,
                               const std::string& expected_name, const Version& version);

Value ipgeoStatusSnapshot();
void DismissIpgeoDownloadStatus();
// True once no download is busy (tests and shutdown).
bool waitIpgeoDownloadIdle(std::chrono::milliseconds limit);

Value loadIpgeoMeta();  // {"v4": entry, "v6": entry}, absent entries left out
Error saveIpgeoMetaKind(const std::string& kind, int64_t published_at, const std::string& sha256,
                        const std::string& filename, int64_t installed_at);

Value ipgeoFileInfo(const std::string& working_dir, const std::string& path);

// The data of the console's status and check endpoints.
Value ipgeoInstalledState();
Value ipgeoCheckAgainstHub();

// The configured database path of the kind (trimmed; the default when blank).
std::string ipgeoConfiguredPath(const std::string& kind);

}  // namespace nb::ipgeo
