/*
 * Tests build a request in memory, hand it to the install router through route() or api(), and
 * read the answer back with json(), which also checks the status and headers. SetUp gives each
 * test an empty working folder holding only a link to the language packs, a known setup token and
 * a fresh App. The working folder, the token, the bundle cache and the database handle belong to
 * the whole process, so TearDown resets them, and two of these tests cannot run at once in one
 * process.
 */
#pragma once
// A throwaway working folder for the install code (it reads and writes relative paths), the
// setup token set, and requests built in memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "install/bundles.h"
#include "install/install.h"
#include "install/setup_token.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::testing {

namespace fs = std::filesystem;

inline constexpr const char* kSetupToken = "0123456789abcdef0123456789abcdef";

using Headers = std::vector<std::pair<std::string, std::string>>;

class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int folder_count = 0;
    old_cwd_ = fs::current_path();
    // The process id keeps parallel test processes apart and the counter keeps the tests of one
    // process apart: the third test of process 4711 gets "nb-install-4711-3".
    dir_ = fs::temp_directory_path() /
           ("nb-install-" + std::to_string(::getpid()) + "-" + std::to_string(++folder_count));
    // An earlier process with the same id may have died before its TearDown and left files here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    // The site's language packs hold the API's messages; the translation store reads them
    // relative to the working folder.
    linkSource("language");
    clearInstallBundleCacheForTesting();
    setInstallSetupTokenForTesting(kSetupToken);
    app_ = std::make_unique<App>(std::make_shared<Config>());
  }

  void TearDown() override {
    // Runs before the members of a derived fixture are destroyed, so the global handle does not
    // outlive a test database held there.
    SetDBForTesting(nullptr);
    setInstallSetupTokenForTesting("");
    clearInstallBundleCacheForTesting();
    // Leave the folder before deleting it: in a removed working folder the next SetUp's
    // current_path() would throw.
    fs::current_path(old_cwd_);
    // remove_all deletes a symbolic link itself and does not follow it, so the linked source
    // folders keep their files.
    fs::remove_all(dir_);
  }

  void write(const std::string& rel, const std::string& text) {
    fs::path path = dir_ / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string read(const std::string& rel) {
    std::ifstream in(dir_ / rel, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Replaces a folder of the working folder by a link to the source tree's.
  void linkSource(const std::string& name) {
    // The link cannot be created while the name exists; an earlier link is removed without
    // touching its target.
    fs::remove_all(dir_ / name);
    fs::create_directory_symlink(fs::path(NB_SOURCE_DIR) / name, dir_ / name);
  }

  void lock() { write("cache/install.lock", "installed\n"); }

  static http::Request request(const std::string& method, const std::string& path,
                               const std::string& query = "", const Headers& headers = {},
                               const std::string& body = "") {
    http::Request req;
    req.method = method;
    req.path = path;
    req.raw_path = path;
    req.raw_query = query;
    req.target = query.empty() ? path : path + "?" + query;
    req.remote_addr = "127.0.0.1:40000";
    for (const auto& [name, value] : headers) req.headers.add(name, value);
    req.body = body;
    return req;
  }

  static Headers withToken(Headers headers = {}) {
    headers.emplace_back("X-Install-Token", kSetupToken);
    return headers;
  }

  http::Response route(http::Request req) {
    http::Response res;
    routeInstall(*app_, req, res);
    return res;
  }

  http::Response api(const std::string& method, const std::string& path,
                     const Headers& headers = {}, const std::string& body = "",
                     const std::string& query = "") {
    http::Response res;
    http::Request req = request(method, path, query, headers, body);
    routeInstallAPI(*app_, req, res);
    return res;
  }

  http::Response postForm(const std::string& path, const http::Values& form,
                          Headers headers = withToken()) {
    // Passing {} for the headers replaces the default, which is how a test sends a form without
    // the token.
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return api("POST", path, headers, http::encodeValues(form));
  }

  http::Response postJSON(const std::string& path, const Value& body,
                          Headers headers = withToken()) {
    headers.emplace_back("Content-Type", "application/json");
    return api("POST", path, headers, body.dump());
  }

  // The answer's JSON; every install API answer is HTTP 200 JSON ending in a line feed.
  static Value json(const http::Response& res) {
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(!res.body.empty() && res.body.back() == '\n');
    // Parsing without exceptions turns bad JSON into a discarded value, so the check below can
    // report the body.
    Value parsed = Value::parse(res.body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << res.body;
    return parsed;
  }

  fs::path old_cwd_, dir_;
  std::unique_ptr<App> app_;
};

}  // namespace nb::testing
