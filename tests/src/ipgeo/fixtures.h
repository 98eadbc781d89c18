#pragma once
// The shared IP-region database fixtures (made by the format's reference maker, not by this
// project). They are read from the shared folder next to the checkout; tests that need them
// skip with a message when it is absent.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace nb::ipgeo::test {

inline std::string fixtureDir() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("NB_IPGEO_FIXTURES"); env && *env) return env;
  const std::string source = std::getenv("NB_SOURCE_DIR") ? std::getenv("NB_SOURCE_DIR") : NB_SOURCE_DIR;
  for (const std::string& candidate :
       {source + "/../shared/fixtures/ipgeo", source + "/../../shared/fixtures/ipgeo",
        std::string("/work/shared/fixtures/ipgeo")}) {
    if (fs::exists(candidate + "/expected.tsv")) return fs::canonical(candidate).string();
  }
  return "";
}

#define NB_REQUIRE_IPGEO_FIXTURES(dir)                                                         \
  const std::string dir = ::nb::ipgeo::test::fixtureDir();                                     \
  if (dir.empty()) GTEST_SKIP() << "IP-region fixtures not found (set NB_IPGEO_FIXTURES to the " \
                                   "folder holding expected.tsv)"

}  // namespace nb::ipgeo::test
