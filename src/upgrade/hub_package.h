#pragma once
// The upgrade package the hub offers to this installation, checked before anything is fetched.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb::upgrade {

struct hubOTAPackage {
  std::string URL;       // trimmed download address (it passed the download-address policy)
  std::string Filename;  // base name under which the package is stored
  std::string SHA256;    // 64 characters, lower case
  int64_t Size = 0;      // bytes as the hub gives it; 0 when it gives none
  std::string Product;   // the product code the hub names, possibly empty
};

// The hub's version address: current, product and release in the query.
std::string hubVersionAPIURL();

// Asks the hub for its package offer and checks it (product, digest length, file name rule,
// download-address policy); the error text is the console's message.
Result<hubOTAPackage> fetchHubOTAPackage(bool log_requests);

// The package record from a decoded hub answer (the steps after the exchange).
Result<hubOTAPackage> otaPackageFromAnswer(const Value& envelope);

std::string jsonStringField(const Value& object, std::string_view key);
int64_t jsonInt64Field(const Value& object, std::string_view key);
std::string defaultOTAFilenameFromURL(std::string_view url);

}  // namespace nb::upgrade
