#pragma once
// The upgrade download: one background worker per process that fetches the offered package
// into "<name>.part" in the working directory (resuming by byte range), retries with growing
// pauses, reports progress, checks the SHA-256 and moves the file into place. Its status is
// kept in memory and mirrored to cache/ota-download.json.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "upgrade/hub_package.h"

namespace nb::upgrade {

struct otaDownloadStatus {
  std::string State = "idle";  // idle, running, paused, done, error
  std::string Filename;
  int64_t Received = 0;
  int64_t Total = 0;
  int Percent = 0;
  int64_t SpeedBPS = 0;
  std::string Error;
  int64_t UpdatedAt = 0;
  std::string NoRangeNotice;
};
void to_json(Value& out, const otaDownloadStatus& status);

// Why a start was refused: the message for the console, and for a package already present its
// name and version (the console offers to overwrite it).
struct StartRefusal {
  std::string message;
  bool package_exists = false;
  std::string filename;
  std::string version;
};

// Looks the package up and starts the worker; nothing when it started.
std::optional<StartRefusal> StartOTADownload(bool log_requests, bool overwrite);
void CancelOTADownload();
void DismissOTADownloadStatus();
otaDownloadStatus otaStatusSnapshot();
// Reads cache/ota-download.json; a "running" record becomes "paused" (the process restarted).
void loadPersistedOTAStatus();
// True while a start is being handled or a worker runs.
bool otaDownloadBusy();

// What the worker depends on, replaceable in tests: the package lookup, the working
// directory, the clocks and the pause between attempts.
struct DownloadEnvironment {
  std::function<Result<hubOTAPackage>(bool log_requests)> lookup;
  std::function<std::filesystem::path()> working_dir;
  std::function<double()> monotonic_seconds;
  std::function<int64_t()> unix_now;
  std::function<void(std::chrono::milliseconds)> sleep;
};
DownloadEnvironment defaultDownloadEnvironment();
// Replaces the environment (tests); the status record is reset to idle.
void setDownloadEnvironmentForTesting(DownloadEnvironment environment);

// Verifies the digest and moves the part file over the final path.
nb::Error verifyAndFinalize(const std::filesystem::path& part, const std::filesystem::path& final_path,
                        const std::string& expected_sha256);

}  // namespace nb::upgrade
