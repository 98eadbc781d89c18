#pragma once
// A fixture that runs each test in a fresh working folder, so ./cache and ./language are its
// own, with the site-page lists forgotten and English as the default locale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/i18n/i18n.h"
#include "core/web/product.h"
#include "site/pages/site_pages_custom.h"
#include "site/pages/site_pages_nav.h"

namespace nb::testing {

class ScratchSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nb-site-pages-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    InitI18n("./language", "en");
    saved_identity_ = brandIdentity();
    saved_sites_ = builtinSites();
    setDefaultLocale("en");
    forgetSitePagesCustomForTesting();
    forgetSitePagesNavForTesting();
  }
  void TearDown() override {
    forgetSitePagesCustomForTesting();
    forgetSitePagesNavForTesting();
    setBrandIdentityForTesting(saved_identity_, saved_sites_);
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  void setDefaultLocale(const std::string& locale) {
    BrandIdentity identity = saved_identity_;
    identity.default_locale = locale;
    setBrandIdentityForTesting(identity, saved_sites_);
  }

  // Writes a file below the working folder, creating its folders.
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }

  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
  BrandIdentity saved_identity_;
  BuiltinSites saved_sites_;
};

}  // namespace nb::testing
