/*
 * Checks how an SQL script is cut into single statements and how table names get their prefix.
 * Each row of a case table runs the splitter once and compares the whole list, so order and count
 * matter as much as text. The placeholder replacement is tested on its own, including the prefixes
 * it refuses. The last test joins both jobs, where the script carries literal nb_ names that are
 * rewritten.
 */
#include "core/schema/sql_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nb {
namespace {

using Statements = std::vector<std::string>;

// The name becomes part of the generated test name, so it must be unique and use just letters,
// digits and underscores.
struct SplitCase {
  const char* name;
  std::string script;
  Statements expected;
};

class SplitSQLScriptTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSQLScriptTest, SplitsAsTheScriptFormatSays) {
  EXPECT_EQ(SplitSQLScript(GetParam().script), GetParam().expected);
}

// The splitter does not look at quotes: 'a;b' is cut into two pieces at its semicolon, so scripts
// must keep semicolons out of literals. A line that starts with two dashes after optional blanks
// is dropped whole, even with a semicolon in it, while other comments stay in the statement.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitSQLScriptTest,
    ::testing::Values(
        SplitCase{"empty", "", {}}, SplitCase{"only_comments", "-- one\n   -- two\n\n", {}},
        SplitCase{"two_statements",
                  "CREATE TABLE a (x int);\nINSERT INTO a VALUES (1);\n",
                  {"CREATE TABLE a (x int)", "INSERT INTO a VALUES (1)"}},
        SplitCase{"last_without_semicolon", "SELECT 1;\nSELECT 2", {"SELECT 1", "SELECT 2"}},
        SplitCase{"statement_over_lines_keeps_inner_lines",
                  "CREATE TABLE a (\n  x int,\n  y int\n);",
                  {"CREATE TABLE a (\n  x int,\n  y int\n)"}},
        SplitCase{"indented_comment_line_dropped_whole",
                  "SELECT 1\n\t  -- a; comment with a semicolon\n;",
                  {"SELECT 1"}},
        SplitCase{
            "trailing_comment_stays_in_statement", "SELECT 1 -- note\n;", {"SELECT 1 -- note"}},
        SplitCase{"semicolon_always_splits", "SELECT 'a;b';", {"SELECT 'a", "b'"}},
        SplitCase{"empty_pieces_skipped", ";;\n ; SELECT 1;;", {"SELECT 1"}},
        SplitCase{"crlf_lines", "-- c\r\nSELECT 1;\r\nSELECT 2;\r\n", {"SELECT 1", "SELECT 2"}},
        SplitCase{"hash_and_block_comments_stay",
                  "# hash\nSELECT /* x */ 1;",
                  {"# hash\nSELECT /* x */ 1"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Only the placeholder is replaced here; the literal nb_posts in the same text must come out
// unchanged.
TEST(ApplyTablePrefix, ReplacesEveryPlaceholderAndLeavesLiteralPrefixAlone) {
  Result<std::string> sql = ApplyTablePrefix(
      "ALTER TABLE __PREFIX__posts ADD x int; UPDATE nb_posts, __PREFIX__users SET a=1",
      "__PREFIX__", "site_");
  ASSERT_TRUE(sql.ok());
  EXPECT_EQ(*sql, "ALTER TABLE site_posts ADD x int; UPDATE nb_posts, site_users SET a=1");
}

// The prefix is pasted into SQL as plain text, so quotes, spaces, dashes and non-ASCII letters are
// refused, and so is an empty one. The length limit is 32: 33 letters fail and 32 pass.
TEST(ApplyTablePrefix, RefusesPrefixesThatCouldChangeTheStatement) {
  const std::vector<std::string> refused = {"",          "x`; DROP TABLE y; --", "a b", "nb-",
                                            "\xc3\xa9_", std::string(33, 'a')};
  for (const std::string& prefix : refused) {
    EXPECT_FALSE(ApplyTablePrefix("SELECT * FROM __PREFIX__posts", "__PREFIX__", prefix).ok())
        << prefix;
  }
  EXPECT_TRUE(ApplyTablePrefix("x", "__PREFIX__", std::string(32, 'a')).ok());
}

TEST(SplitSQLScriptWithPrefix, PutsEveryTableUnderThePrefix) {
  const std::string script =
      "-- header\nCREATE TABLE `nb_users` (id int);\nINSERT INTO nb_pages VALUES ('about');\n";
  Result<Statements> site = SplitSQLScriptWithPrefix(script, "site_");
  ASSERT_TRUE(site.ok());
  EXPECT_EQ(*site, (Statements{"CREATE TABLE `site_users` (id int)",
                               "INSERT INTO site_pages VALUES ('about')"}));

  // Here an empty prefix is allowed and means that the nb_ names stay, unlike in the placeholder
  // replacement.
  Result<Statements> plain = SplitSQLScriptWithPrefix(script, "");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->front(), "CREATE TABLE `nb_users` (id int)");

  // The prefix is checked even when the script has no statements.
  EXPECT_FALSE(SplitSQLScriptWithPrefix("", "bad prefix").ok());
}

}  // namespace
}  // namespace nb
