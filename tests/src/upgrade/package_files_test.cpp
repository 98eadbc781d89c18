/*
 * Pins the rules for package files on disk: which names are accepted, how a requested name is tied
 * to the package folder, how versions compare, what a folder listing contains and how a digest is
 * checked. The name and version tests work on plain strings; the listing and digest tests use a
 * temporary folder that is rebuilt for each test. Listing relies on both the name rule and the
 * version order, so a change to either shows up there too.
 */
#include "upgrade/package_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/crypto/hash.h"

namespace nb::upgrade {
namespace {
namespace fs = std::filesystem;

// The rule looks at the last path part after trimming, with both slashes as separators. Thus
// "dir/sub\nimbora-2.186.3.zip" passes, while "../nimbora-2.186.3.zip/.." is judged as "..". Case
// matters, and the version needs exactly three numbers.
TEST(PackageNames, RuleTable) {
  const struct {
    const char* name;
    bool allowed;
  } cases[] = {
      {"nimbora-2.186.3.zip", true},      {"nimbora-2.186.3.zip.part", true},
      {"dir/sub\\nimbora-2.186.3.zip", true}, {" nimbora-10.0.12.zip ", true},
      {"NIMBORA-2.186.3.zip", false},     {"nimbora-2.186.zip", false},
      {"nimbora-2.186.3.4.zip", false},   {"nimbora-2.186.3.tar.gz", false},
      {"vardle-2.186.3.zip", false},      {"../nimbora-2.186.3.zip/..", false},
      {"", false},                        {"xnimbora-2.186.3.zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(otaAllowedBasename(c.name), c.allowed) << c.name;
  EXPECT_EQ(filepathBaseSafe("a/b\\c/nimbora-2.186.3.zip"), "nimbora-2.186.3.zip");
  EXPECT_EQ(parseOTAVersionFromName("nimbora-2.186.3.zip.part"), "2.186.3");
  EXPECT_EQ(parseOTAVersionFromName("vardle-2.186.3.zip"), "");
}

// Folder parts of the request are dropped, not resolved, so the result sits directly in the
// folder. "../../etc/passwd" shrinks to "passwd", which is no package name.
TEST(PackageNames, SafeJoinStaysInTheFolder) {
  const fs::path dir = "/srv/site";
  Result<fs::path> joined = otaSafeJoin(dir, "a/b\\c/nimbora-2.186.3.zip");
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, dir / "nimbora-2.186.3.zip");
  EXPECT_FALSE(otaSafeJoin(dir, "../../etc/passwd"));
  EXPECT_FALSE(otaSafeJoin(dir, ".."));
}

// A leading "v" and anything from "-" or "+" on are ignored. A part counts by its leading digits,
// so "2a" is 2 and "x" is 0; a number too large for int64 becomes 0 and is not clamped.
TEST(PackageVersions, PartsAndOrder) {
  EXPECT_EQ(otaSemVerParts("v2.186.3-beta+7"), (std::vector<int64_t>{2, 186, 3}));
  EXPECT_EQ(otaSemVerParts("1.x.3"), (std::vector<int64_t>{1, 0, 3}));
  EXPECT_EQ(otaSemVerParts("1.2a.3"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(otaSemVerParts(""), (std::vector<int64_t>{0}));
  EXPECT_EQ(otaSemVerParts("99999999999999999999999.1"), (std::vector<int64_t>{0, 1}));
  // Missing parts count as 0, and parts compare as numbers: as text, "2.10.0" would sort before
  // "2.9.9".
  EXPECT_EQ(otaSemVerCompare("1.2", "1.2.0"), 0);
  EXPECT_EQ(otaSemVerCompare("2.10.0", "2.9.9"), 1);
  EXPECT_EQ(otaSemVerCompare("2.9.9", "2.10.0"), -1);
}

class PackageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nb-ota-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(PackageFolder, ListingSortsByVersionThenKind) {
  Result<std::vector<otaFileEntry>> empty = scanOTAFiles(dir_);
  ASSERT_TRUE(empty);
  // An empty folder must give an empty JSON array, not null.
  EXPECT_EQ(Value(*empty).dump(), "[]");
  write("nimbora-2.9.9.zip", "a");
  write("nimbora-2.10.0.zip.part", "bb");
  write("nimbora-2.10.0.zip", "ccc");
  write("notes.txt", "x");
  // A folder with a valid package name and the highest version: if it were listed, it would come
  // first and make four entries.
  fs::create_directory(dir_ / "nimbora-2.186.3.zip");
  Result<std::vector<otaFileEntry>> listed = scanOTAFiles(dir_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // Newest version first; within one version the complete package comes before its part file.
  EXPECT_EQ((*listed)[0].Filename, "nimbora-2.10.0.zip");
  EXPECT_EQ((*listed)[0].SizeBytes, 3);
  EXPECT_EQ((*listed)[1].Filename, "nimbora-2.10.0.zip.part");
  EXPECT_TRUE((*listed)[1].IsPartial);
  EXPECT_EQ((*listed)[2].Filename, "nimbora-2.9.9.zip");
  const Value json = (*listed)[0];
  EXPECT_FALSE(json.contains("expected_sha"));
  EXPECT_EQ(json["version"], "2.10.0");
  // A missing folder is an error, unlike an empty one.
  EXPECT_FALSE(scanOTAFiles(dir_ / "missing"));
}

TEST_F(PackageFolder, DigestCheck) {
  write("nimbora-2.186.3.zip", "package bytes");
  const std::string digest = crypto::sha256Hex("package bytes");
  std::string upper = digest;
  // std::toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  DigestCheck ok = verifyOTAFileSHA256(dir_ / "nimbora-2.186.3.zip", upper);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.sha256, digest);
  EXPECT_FALSE(verifyOTAFileSHA256(dir_ / "nimbora-2.186.3.zip", std::string(64, '0')).ok);
  // With no expected digest the check passes for any readable file and still reports the hash. An
  // unreadable file fails even then, with an empty hash.
  EXPECT_TRUE(verifyOTAFileSHA256(dir_ / "nimbora-2.186.3.zip", "").ok);
  DigestCheck missing = verifyOTAFileSHA256(dir_ / "nope.zip", "");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.sha256, "");
}

}  // namespace
}  // namespace nb::upgrade
