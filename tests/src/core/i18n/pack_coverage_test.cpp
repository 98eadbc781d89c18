// Every translation key that a template, a page script or the install wizard names literally is
// present, with a text, in each shipped language pack.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace nb::pack_coverage_test {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = NB_SOURCE_DIR;
const std::vector<std::string> kPacks = {"en", "zh-cn"};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Key → text of one JSON file; a broken file fails the test.
void mergeJSONFile(const fs::path& path, std::map<std::string, std::string>& into) {
  const Value object = Value::parse(readFile(path), nullptr, false);
  ASSERT_TRUE(object.is_object()) << path;
  for (const auto& [key, text] : object.items()) {
    ASSERT_TRUE(text.is_string()) << path << ": " << key;
    into.emplace(key, text.get<std::string>());
  }
}

// The site's dictionary of a pack: every .json file below it except the installer's bundle.
std::map<std::string, std::string> sitePack(const std::string& code) {
  std::map<std::string, std::string> pack;
  for (const auto& entry : fs::recursive_directory_iterator(kSource / "language" / code)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".json" || name == "install.json") {
      continue;
    }
    mergeJSONFile(entry.path(), pack);
  }
  return pack;
}

std::map<std::string, std::string> installPack(const std::string& code) {
  std::map<std::string, std::string> pack;
  mergeJSONFile(kSource / "language" / code / "install.json", pack);
  return pack;
}

// "file: key" for every match of `pattern`'s first group in the files below `dir` with the
// extension `ext`.
std::set<std::string> keysIn(const fs::path& dir, const std::string& ext, const RE2& pattern,
                             std::map<std::string, std::string>& where) {
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ext) continue;
    const std::string text = readFile(entry.path());
    re2::StringPiece input(text);
    std::string key;
    while (RE2::FindAndConsume(&input, pattern, &key)) {
      keys.insert(key);
      where.emplace(key, fs::relative(entry.path(), kSource).string());
    }
  }
  return keys;
}

// Keys of `wanted` that the pack lacks or leaves empty, each with a file that names it.
std::vector<std::string> missing(const std::set<std::string>& wanted,
                                 const std::map<std::string, std::string>& pack,
                                 const std::map<std::string, std::string>& where) {
  std::vector<std::string> lacking;
  for (const std::string& key : wanted) {
    auto found = pack.find(key);
    if (found == pack.end() || found->second.empty()) lacking.push_back(where.at(key) + ": " + key);
  }
  return lacking;
}

TEST(PackCoverage, EveryKeyOfTheTemplatesAndPageScriptsIsInEachPack) {
  std::map<std::string, std::string> where;
  // T("key"), T('key'), T("key", fallback) and "key" | T; a key built with ~ is not literal.
  const RE2 call(R"re(\bT\(\s*["']([^"'~]+)["']\s*[,)])re");
  const RE2 filter(R"re(["']([^"'~]+)["']\s*\|\s*T\b)re");
  std::set<std::string> keys = keysIn(kSource / "template", ".html", call, where);
  keys.merge(keysIn(kSource / "template", ".html", filter, where));
  // Page scripts read the "js." texts the page hands them; a literal followed by + is a prefix.
  const RE2 script(R"re("(js\.[A-Za-z0-9_.]+)"\s*[^\s+])re");
  keys.merge(keysIn(kSource / "static" / "js", ".js", script, where));
  ASSERT_GT(keys.size(), 100u) << "the key patterns no longer match the templates";

  for (const std::string& code : kPacks) {
    EXPECT_EQ(missing(keys, sitePack(code), where), std::vector<std::string>{})
        << "keys missing from language/" << code;
  }
}

TEST(PackCoverage, EveryKeyOfTheInstallWizardIsInEachBundle) {
  std::map<std::string, std::string> where;
  const RE2 attribute(R"re(data-t="([^"]+)")re");
  const RE2 call(R"re(\bt\("([^"]+)"\))re");
  std::set<std::string> keys = keysIn(kSource / "install", ".html", attribute, where);
  keys.merge(keysIn(kSource / "install", ".html", call, where));
  ASSERT_GT(keys.size(), 20u) << "the key patterns no longer match the wizard";

  for (const std::string& code : kPacks) {
    EXPECT_EQ(missing(keys, installPack(code), where), std::vector<std::string>{})
        << "keys missing from language/" << code << "/install.json";
  }
}

}  // namespace
}  // namespace nb::pack_coverage_test
