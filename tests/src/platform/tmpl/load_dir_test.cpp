// Loading a folder of template files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/tmpl/template.h"

namespace nb::tmpl {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the system's temporary directory and checks how loadDir
// turns files into templates. A test writes files with write, loads the root, then looks templates
// up through name, which builds the same full path that the set uses as a template's name.
class LoadDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("nb_tmpl_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The seed can be the same from run to run, so files left by a run that did not reach TearDown
    // would be loaded too.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& relative, const std::string& text) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  std::string name(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path root_;
};

TEST_F(LoadDir, LoadsHTMLFilesAtAnyDepthNamedByPath) {
  write("layout.html", "<main>{% include \"" + name("public/part.html") + "\" %}</main>");
  write("public/part.html", "<p>{{ who }}</p>");
  write("public/deeper/x.html", "x");
  write("public/upper.HTML", "{% if %}");  // not a template: the ending is case-sensitive
  write("notes.txt", "{{");
  TemplateSet set;
  // The names looked up below hold a single separator, so the slash at the end must not be
  // doubled.
  ASSERT_FALSE(set.loadDir(root_.string() + "/"));
  EXPECT_TRUE(set.has(name("layout.html")));
  EXPECT_TRUE(set.has(name("public/deeper/x.html")));
  EXPECT_FALSE(set.has(name("public/upper.HTML")));
  EXPECT_FALSE(set.has(name("notes.txt")));
  Result<std::string> page = set.render(name("layout.html"), Value{{"who", "<me>"}});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(*page, "<main><p>&lt;me&gt;</p></main>");
}

TEST_F(LoadDir, ParseErrorNamesFileAndLine) {
  write("a.html", "fine");
  write("sub/bad.html", "line one\nline two\n{% for x in %}");
  TemplateSet set;
  Error err = set.loadDir(root_.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), name("sub/bad.html") + ":3: unexpected end of tag");
}

TEST_F(LoadDir, IncludeOfMissingTemplateFails) {
  write("page.html", "\n{% include \"gone.html\" %}");
  TemplateSet set;
  Error err = set.loadDir(root_.string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), name("page.html") + ":2: no template named \"gone.html\"");
}

TEST_F(LoadDir, MissingFolderFails) {
  TemplateSet set;
  Error err = set.loadDir(name("absent"));
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("cannot list " + name("absent")), std::string::npos);
}

}  // namespace
}  // namespace nb::tmpl
