/*
 * Covers how an agreement file is chosen by language and product, read from disk and turned into
 * HTML. The returned paths start with ./install, so the file tests depend on the process's current
 * directory, which each one switches and then puts back. The fixture builds a throwaway install
 * directory, while the shipped files are read from the source tree. The formatting tests pass text
 * straight in and touch no files.
 */
#include "core/web/agreement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/web/product.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

class AgreementFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/nb-agreement-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    fs::create_directory("install");
  }
  void TearDown() override {
    setBrandIdentityForTesting(saved_, saved_sites_);
    // Leave the directory before deleting it, or the process would be left in a removed one.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  void write(const char* name, const std::string& text) {
    std::ofstream(fs::path("install") / name) << text;
  }
  void useVardle() {
    BrandIdentity v = saved_;
    v.product_code = "vardle";
    setBrandIdentityForTesting(v, saved_sites_);
  }

  fs::path dir_, old_cwd_;
  // Initialised when the fixture is constructed, before the test body runs, so it holds the
  // identity that useVardle later replaces.
  BrandIdentity saved_ = brandIdentity();
  BuiltinSites saved_sites_ = builtinSites();
};

TEST_F(AgreementFilesTest, PathByLanguageAndProduct) {
  EXPECT_EQ(AgreementPathForLang("en"), "./install/product_agreement.md");  // no file yet
  write("product_agreement_en.md", "# Terms");
  // The tag is trimmed and matched without regard to case, and a region suffix still counts as
  // English, but the word "english" does not.
  EXPECT_EQ(AgreementPathForLang(" EN-us "), "./install/product_agreement_en.md");
  EXPECT_EQ(AgreementPathForLang("english"), "./install/product_agreement.md");
  EXPECT_EQ(AgreementPathForLang("zh-cn"), "./install/product_agreement.md");
  EXPECT_EQ(InstallAgreementPath(), "./install/product_agreement_en.md");

  fs::remove("install/product_agreement_en.md");
  write("product_agreement_vardle.md", "# 条款");
  EXPECT_EQ(AgreementPathForLang("en"), "./install/product_agreement.md");  // nimbora
  useVardle();
  EXPECT_EQ(AgreementPathForLang("en"), "./install/product_agreement_vardle.md");
  EXPECT_EQ(InstallAgreementPath(), "./install/product_agreement_vardle.md");
}

TEST_F(AgreementFilesTest, LoadReadsAfreshAndReportsMissingFile) {
  AgreementDocument missing = LoadProductAgreementHTML("zh-cn");
  EXPECT_TRUE(missing.error);
  EXPECT_EQ(missing.path, "./install/product_agreement.md");
  EXPECT_EQ(missing.html, "");
  EXPECT_NE(missing.error.message().find("./install/product_agreement.md"), std::string::npos);

  write("product_agreement.md", "# 条款\r\n\r\n请遵守规则。\r\n");
  AgreementDocument doc = LoadProductAgreementHTML("zh-cn");
  EXPECT_FALSE(doc.error);
  EXPECT_EQ(doc.html, "<h1>条款</h1>\n\n请遵守规则。");

  // Overwriting the same path and loading again shows that no earlier result is reused.
  write("product_agreement.md", "Rule 1 < Rule 2");
  EXPECT_EQ(LoadProductAgreementHTML("zh-cn").html,
            "<pre class=\"product-agreement-pre\">Rule 1 &lt; Rule 2</pre>");
}

TEST(ShippedAgreementTest, BothLanguagesLoadAsHTML) {
  const fs::path old_cwd = fs::current_path();
  fs::current_path(NB_SOURCE_DIR);
  AgreementDocument en = LoadProductAgreementHTML("en");
  AgreementDocument zh = LoadProductAgreementHTML("zh-cn");
  // Restored before the expectations, since no fixture does it here.
  fs::current_path(old_cwd);
  EXPECT_FALSE(en.error) << en.error.message();
  EXPECT_EQ(en.path, "./install/product_agreement_en.md");
  EXPECT_TRUE(en.html.starts_with("<h1>Product Agreement</h1>")) << en.html;
  EXPECT_FALSE(zh.error) << zh.error.message();
  EXPECT_EQ(zh.path, "./install/product_agreement.md");
  EXPECT_TRUE(zh.html.starts_with("<h1>")) << zh.html;
}

TEST(AgreementFormatTest, Cases) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A heading line selects conversion, which leaves tags on the other lines alone. Text with
  // neither heading nor markup is escaped inside a pre element. Four hashes, a hash without a
  // space and a hash without a title do not make a heading.
  const Case cases[] = {
      {"Rule 1 < Rule 2", "<pre class=\"product-agreement-pre\">Rule 1 &lt; Rule 2</pre>"},
      {"  \r\n  ", ""},
      {"# Terms\nline <b>one</b>\n  two", "<h1>Terms</h1>\nline <b>one</b>\n  two"},
      {"## A & B\n### C\n#### D\n#E", "<h2>A &amp; B</h2>\n<h3>C</h3>\n#### D\n#E"},
      {"  ##   Spaced   \nx", "<h2>Spaced</h2>\nx"},
      {"<P>Already html</P>", "<P>Already html</P>"},
      {"#   \nplain 'text'",
       "<pre class=\"product-agreement-pre\">#   \nplain &#39;text&#39;</pre>"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProductAgreementHTML(c.text), c.want) << c.text;
}

TEST(AgreementFormatTest, HeadingConversionKeepsOtherLinesUntrimmed) {
  // The result is trimmed as a whole: the spaces before "keep" open the text and go, the two after
  // it are inside and stay.
  EXPECT_EQ(convertAgreementMarkdownHeadings("\n  keep  \n# <x>\n"), "keep  \n<h1>&lt;x&gt;</h1>");
}

}  // namespace
}  // namespace nb
