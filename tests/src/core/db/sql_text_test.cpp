// The two rewrites of SQL text: the table prefix and GetRowPrepared's LIMIT rule.
#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/mysql_database.h"

namespace nb {
namespace {

// The rewrite is a plain text replacement that knows no SQL: string literals, comments and the
// middle of a longer word such as xnb_y change too. Replaced text is not scanned again, so nb_nb_
// with prefix a gives aa.
TEST(RewritePrefixTest, ReplacesEveryLiteralNbUnderscore) {
  struct Case {
    const char* prefix;
    const char* sql;
    const char* want;
  } cases[] = {
      {"nb_", "SELECT k, v FROM nb_settings", "SELECT k, v FROM nb_settings"},
      {"", "SELECT k, v FROM nb_settings", "SELECT k, v FROM nb_settings"},
      {"site_", "SELECT * FROM nb_posts p JOIN nb_users u ON u.id = p.uid",
       "SELECT * FROM site_posts p JOIN site_users u ON u.id = p.uid"},
      {"site_", "SELECT 'nb_x' /* nb_ */, xnb_y", "SELECT 'site_x' /* site_ */, xsite_y"},
      {"site_", "SELECT NB_X, nb", "SELECT NB_X, nb"},  // exact bytes, lower case only
      {"a", "nb_nb_", "aa"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewritePrefix(c.sql, c.prefix), c.want) << c.sql;
}

// Whitespace at both ends is trimmed whether or not a limit is added. The search for the word
// ignores case but wants a space on both sides, so a LIMIT followed by a newline goes unnoticed
// and gets a second one.
TEST(WithLimitOneTest, AppendsUnlessALimitWordStands) {
  struct Case {
    const char* sql;
    const char* want;
  } cases[] = {
      {"SELECT id FROM nb_boards WHERE slug=?", "SELECT id FROM nb_boards WHERE slug=? LIMIT 1"},
      {"  SELECT id FROM t\n\t ", "SELECT id FROM t LIMIT 1"},
      {"SELECT id FROM t ORDER BY id limit 5 ", "SELECT id FROM t ORDER BY id limit 5"},
      {"SELECT id FROM t LIMIT 2 OFFSET 4", "SELECT id FROM t LIMIT 2 OFFSET 4"},
      // The word must have a space on each side.
      {"SELECT id FROM t LIMIT\n5", "SELECT id FROM t LIMIT\n5 LIMIT 1"},
      {"SELECT unlimited FROM t", "SELECT unlimited FROM t LIMIT 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(withLimitOne(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace nb
