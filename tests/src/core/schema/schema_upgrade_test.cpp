// The creation script and the start-up upgrade against a real server.
#include <string>
#include <vector>

#include "core/schema/schema.h"
#include "core/schema/upgrade_steps.h"
#include "tests/src/core/schema/schema_fixture.h"

namespace nb {
namespace {

// Every table the system uses.
const std::vector<std::string> kAllTables = {
    "nb_ad_creatives",
    "nb_ad_slots",
    "nb_admins",
    "nb_announcements",
    "nb_attachment_refs",
    "nb_attachments",
    "nb_blocks",
    "nb_board_mods",
    "nb_boards",
    "nb_categories",
    "nb_comments",
    "nb_dist_accounts",
    "nb_dist_results",
    "nb_dist_tasks",
    "nb_favorites",
    "nb_group_permissions",
    "nb_groups",
    "nb_mod_logs",
    "nb_name_claims",
    "nb_nav_items",
    "nb_notices",
    "nb_oauth_identities",
    "nb_pages",
    "nb_password_resets",
    "nb_post_tags",
    "nb_post_view_dedup",
    "nb_posts",
    "nb_purge_jobs",
    "nb_reports",
    "nb_schema_migrations",
    "nb_sessions",
    "nb_settings",
    "nb_site_totals",
    "nb_subscriptions",
    "nb_tags",
    "nb_users",
    "nb_votes",
};

TEST_F(SchemaTest, CreationScriptCreatesEveryTableInnoDBWithTheUnicodeCollation) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  std::vector<std::string> expected = kAllTables;
  // tables() sorts bytewise in C++, so the expected names are put through the same sort and do not
  // depend on the order they are listed in.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tables(), expected);
  EXPECT_EQ(number("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                   "AND (ENGINE <> 'InnoDB' OR TABLE_COLLATION <> 'utf8mb4_unicode_ci')"),
            0);
  // Text columns may leave the common collation in two cases only: the identity table may use a
  // binary one, and the three columns holding names or their skeletons use one that tells emoji
  // apart.
  EXPECT_EQ(
      number("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
             "AND COLLATION_NAME IS NOT NULL AND COLLATION_NAME <> 'utf8mb4_unicode_ci' "
             "AND NOT (TABLE_NAME = 'nb_oauth_identities' AND COLLATION_NAME = 'utf8mb4_bin') "
             "AND NOT (CONCAT(TABLE_NAME, '.', COLUMN_NAME) IN ('nb_users.display_name', "
             "'nb_users.display_name_skeleton', 'nb_name_claims.skeleton') "
             "AND COLLATION_NAME = 'utf8mb4_uca1400_ai_ci')"),
      0);
  // The query above merely tolerates binary columns in the identity table; this one requires it of
  // exactly the two that form the identity.
  EXPECT_EQ(number("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                   "DATABASE() AND TABLE_NAME = 'nb_oauth_identities' AND COLLATION_NAME = "
                   "'utf8mb4_bin' AND COLUMN_NAME IN ('provider', 'subject')"),
            2);
}

// Identities made under the old case-blind collation keep their rows and compare exactly.
TEST_F(SchemaTest, UpgradeMakesIdentityColumnsBinary) {
  // The table is made by hand before the upgrade, with the unique key under a collation that
  // ignores case. In this state 'Sub-Alpha' and 'SUB-ALPHA' would count as the same subject.
  ASSERT_NO_FATAL_FAILURE(exec(
      "CREATE TABLE nb_oauth_identities (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, "
      "provider varchar(32) NOT NULL, subject varchar(191) NOT NULL, user_id int NOT NULL, "
      "created_at int(10) NOT NULL DEFAULT 0, UNIQUE KEY uk_provider_subject (provider, subject), "
      "KEY idx_user_id (user_id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
      "COLLATE=utf8mb4_unicode_ci"));
  ASSERT_NO_FATAL_FAILURE(
      exec("INSERT INTO nb_oauth_identities (provider, subject, user_id) VALUES ('acme', "
           "'Sub-Alpha', 7)"));
  EnsureSchema();
  // No match for the lower-case spelling shows that the column now compares exactly, and the next
  // line shows that the stored row survived the conversion.
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_oauth_identities WHERE subject = 'sub-alpha'"), 0);
  EXPECT_EQ(number("SELECT user_id FROM nb_oauth_identities WHERE subject = 'Sub-Alpha'"), 7);
  // This insert gets past uk_provider_subject only if the key itself was rebuilt with the binary
  // collation.
  ASSERT_NO_FATAL_FAILURE(
      exec("INSERT INTO nb_oauth_identities (provider, subject, user_id) VALUES ('acme', "
           "'SUB-ALPHA', 8)"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_oauth_identities"), 2);
}

TEST_F(SchemaTest, CreationScriptAlreadyHoldsEverythingTheUpgradeAdds) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  // Taken before any upgrade, so a column or index that exists only in the upgrade steps and not
  // in the script shows up as a difference.
  const std::vector<std::string> imported = schemaSnapshot();

  EnsureSchema();
  EXPECT_EQ(schemaSnapshot(), imported);
  // The data is captured after the first upgrade and not after the import, so the first start may
  // still write rows; only the second must leave all of them alone.
  const std::vector<std::string> data_after_first = dataSnapshot();

  EnsureSchema();
  EXPECT_EQ(schemaSnapshot(), imported);
  EXPECT_EQ(dataSnapshot(), data_after_first);
}

TEST_F(SchemaTest, CreationScriptHoldsTheFactoryRows) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  // The rows checked below may come from the script or from the upgrade; what counts is the state
  // after a site's first start.
  EnsureSchema();

  EXPECT_EQ(text("SELECT name FROM nb_categories WHERE slug = 'general'"), "General");
  // The join also proves that the board's category_id points at the general category.
  EXPECT_EQ(text("SELECT CONCAT(b.name, '|', b.description, '|', c.slug) FROM nb_boards b "
                 "JOIN nb_categories c ON c.id = b.category_id WHERE b.slug = 'lounge'"),
            "Lounge|Welcome to the interest feed community|general");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(slug, ':', title ORDER BY slug) FROM nb_pages"),
            "about:About Us,conduct:Community Guidelines,privacy:Privacy Policy,"
            "terms:Terms of Service");
  // Each entry reads gid:name:is_default. Group 2 alone is the default.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(gid, ':', group_name, ':', is_default ORDER BY gid) "
                 "FROM nb_groups WHERE is_system = 1 AND status = 1"),
            "1:管理员:0,2:普通会员:1,3:信任会员:0,4:受限用户:0,5:新注册用户:0,6:只读会员:0");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(nav_key, ':', title, ':', sort_order ORDER BY sort_order) "
                 "FROM nb_nav_items WHERE is_system = 1"),
            "home:Recommended:10,popular:Popular:20,latest:Latest:25,discover:Discover:30,"
            "category:Categories:40");
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_ad_slots WHERE is_system = 1 AND status = 1"), 8);
  EXPECT_EQ(setting("keywords"), "community,interest,posts,discussion");
  EXPECT_EQ(setting("page_desc_latest"), "All public posts, newest first.");
  // These two markers are present on a new site too, not just on one whose old limits were
  // converted.
  EXPECT_EQ(setting("sticky_cap_unlimited_v1"), "1");
  EXPECT_EQ(setting("attach_rate_defaults_v2"), "1");
}

TEST_F(SchemaTest, SeededPermissionsFollowTheCatalogue) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  EnsureSchema();
  // Per key: the values of gids 1 to 6; '-' means no row.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"post.create",
       "11101"
       "0"},
      {"comment.create", "111010"},
      {"vote.cast", "111010"},
      {"report.create", "111010"},
      {"subscribe.manage", "111011"},
      {"block.manage", "111000"},
      {"profile.edit", "111111"},
      {"attach.upload", "111000"},
      {"dist.sync", "111-1-"},
      {"dist.export", "111-1-"},
  };
  // Builds one character per group, so "111-1-" for dist.sync means value 1 for gids 1, 2, 3 and 5
  // and no row for gids 4 and 6. A stored 0 and a missing row are kept apart on purpose by the
  // notation.
  for (const auto& [key, values] : expected) {
    std::string actual;
    for (int gid = 1; gid <= 6; ++gid) {
      Rows found = rows(
          "SELECT perm_value FROM nb_group_permissions WHERE gid = ? AND perm_key = ?", {gid, key});
      actual += found.empty() ? "-" : std::to_string(AsInt64(Col(found[0], "perm_value")));
    }
    EXPECT_EQ(actual, values) << key;
  }
  // Size and position are both compared, so a new permission key needs an entry in the expected
  // list at the same place as in PermKeys().
  EXPECT_EQ(PermKeys().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(PermKeys()[i], expected[i].first);
    EXPECT_TRUE(PermLabels().contains(expected[i].first));
  }
}

TEST_F(SchemaTest, ScriptKeepsUniquenessThatLookupsRelyOn) {
  ASSERT_NO_FATAL_FAILURE(importCreationScript());
  exec("INSERT INTO nb_users (username, display_name, profile_slug) VALUES ('alice', 'a1', 's1')");
  // ExecSQL must return an error here. Display name and slug differ from the first row, so only
  // the username key can refuse it, and 'Alice' against 'alice' shows that it ignores case.
  EXPECT_TRUE(
      db().ExecSQL("INSERT INTO nb_users (username, display_name, profile_slug) "
                   "VALUES ('Alice', 'a2', 's2')"));
  exec("INSERT INTO nb_votes (user_id, target_type, target_id, value) VALUES (1, 'post', 5, 1)");
  // The opposite vote on the same post is refused as well, so the value is not part of the key.
  // The comment vote after it shares user and id 5 but passes, because the target type is.
  EXPECT_TRUE(db().ExecSQL(
      "INSERT INTO nb_votes (user_id, target_type, target_id, value) VALUES (1, 'post', 5, -1)"));
  exec("INSERT INTO nb_votes (user_id, target_type, target_id, value) VALUES (1, 'comment', 5, 1)");
  // A display name of 64 characters, as the duplicate repair may write, fits.
  exec("INSERT INTO nb_users (username, display_name, profile_slug) VALUES ('bob', ?, 's3')",
       {std::string(64, 'x')});
}

TEST_F(SchemaTest, EnsureSchemaWithoutDatabaseDoesNothing) {
  SetDBForTesting(nullptr);
  EnsureSchema();
  ApplyBrandDefaultSeed();
  // Both calls must return without using the missing handle, and neither may open a connection of
  // its own.
  EXPECT_EQ(DB(), nullptr);
}

// The core tables as an early release created them.
constexpr const char* kOldSchema = R"sql(
CREATE TABLE nb_users (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, username varchar(64) NOT NULL,
  email varchar(191) NOT NULL DEFAULT '', password varchar(255) NOT NULL DEFAULT '',
  display_name varchar(64) NULL, status tinyint NOT NULL DEFAULT 1,
  birth_year int NOT NULL DEFAULT 0, conduct_ok tinyint NOT NULL DEFAULT 1,
  created_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_posts (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, board_id int NOT NULL DEFAULT 0,
  user_id int NOT NULL DEFAULT 0, title varchar(255) NOT NULL DEFAULT '',
  status tinyint NOT NULL DEFAULT 1, sticky tinyint NOT NULL DEFAULT 0, sticky_scope_old int NULL,
  nsfw tinyint NOT NULL DEFAULT 0, created_at int NOT NULL DEFAULT 0,
  updated_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_boards (id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  category_id int NOT NULL DEFAULT 0,
  slug varchar(64) NOT NULL DEFAULT '', name varchar(64) NOT NULL DEFAULT '',
  description varchar(255) NOT NULL DEFAULT '', status tinyint NOT NULL DEFAULT 1,
  sort_order int NOT NULL DEFAULT 0, nsfw tinyint NOT NULL DEFAULT 0,
  created_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_categories (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, slug varchar(64) NOT NULL,
  name varchar(64) NOT NULL, sort_order int NOT NULL DEFAULT 0, status tinyint NOT NULL DEFAULT 1,
  created_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_admins (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, username varchar(64) NOT NULL,
  password varchar(255) NOT NULL DEFAULT '', email varchar(191) NOT NULL DEFAULT '',
  must_change tinyint NOT NULL DEFAULT 0, status tinyint NOT NULL DEFAULT 1,
  created_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_announcements (id int NOT NULL AUTO_INCREMENT PRIMARY KEY,
  title varchar(255) NOT NULL DEFAULT '', body text NULL, status tinyint NOT NULL DEFAULT 1,
  created_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_reports (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, reporter_id int NOT NULL,
  target_type varchar(16) NOT NULL, target_id int NOT NULL, status tinyint NOT NULL DEFAULT 0,
  created_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_settings (k varchar(64) NOT NULL PRIMARY KEY, v text NULL)
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_subscriptions (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, user_id int NOT NULL,
  board_id int NOT NULL, created_at int NOT NULL DEFAULT 0, UNIQUE KEY uk_ub (user_id, board_id))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_pages (slug varchar(64) NOT NULL PRIMARY KEY, title varchar(255) NOT NULL,
  body text NULL, updated_at int NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_votes (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, user_id int NOT NULL,
  target_type varchar(16) NOT NULL, target_id int NOT NULL, value tinyint NOT NULL DEFAULT 0,
  created_at int NOT NULL DEFAULT 0, updated_at int NOT NULL DEFAULT 0)
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_sessions (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, kind varchar(16) NOT NULL,
  user_id int NOT NULL, token varchar(64) NOT NULL, csrf varchar(64) NOT NULL DEFAULT '',
  username varchar(64) NOT NULL DEFAULT '', expire_at int NOT NULL,
  client_ip varchar(45) NOT NULL DEFAULT '', user_agent varchar(255) NOT NULL DEFAULT '',
  created_at int NOT NULL DEFAULT 0, UNIQUE KEY uk_token (token))
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
CREATE TABLE nb_attachments (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, user_id int NOT NULL,
  attach_key varchar(128) NOT NULL, status tinyint NOT NULL DEFAULT 1,
  created_at int NOT NULL DEFAULT 0, updated_at int NOT NULL DEFAULT 0)
  ENGINE=InnoDB DEFAULT CHARSET=utf8mb4
)sql";

// Nearly every row here feeds a particular upgrade step. Users 3 and 9 share a display name, 13
// has NULL, and 5 and 12345 share one that fills the whole column, so a suffix cannot simply be
// appended. One post is pinned without a scope, two settings hold limits that get converted, and
// the attachments differ in status and updated_at. Changing a value means changing the results
// expected by the tests below.
constexpr const char* kOldData = R"sql(
INSERT INTO nb_users (id, username, display_name) VALUES (3, 'alice', 'alice'),
  (9, 'alice2', 'alice'),
  (12, 'bob', ''), (13, 'carol', NULL);
INSERT INTO nb_users (id, username, display_name) VALUES
  (5, 'long1', 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'),
  (12345, 'long2', 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx');
INSERT INTO nb_posts (id, title, status, sticky, nsfw) VALUES (1, 'pinned', 1, 1, 0),
  (2, 'plain', 1, 0, 1);
INSERT INTO nb_boards (id, slug, name, description) VALUES (1, 'lounge', '大厅', '欢迎来到兴趣信息流社区');
INSERT INTO nb_categories (id, slug, name) VALUES (1, 'general', '综合');
INSERT INTO nb_admins (id, username, password, email) VALUES
  (1, 'admin', '$2b$10$hash', 'admin@example.com');
INSERT INTO nb_settings (k, v) VALUES ('sticky_max', '20'), ('attach_rate_user_per_hour', '30'),
  ('attach_rate_ip_per_hour', '100'), ('allow_nsfw', '1'), ('keywords', '');
INSERT INTO nb_attachments (id, user_id, attach_key, status, updated_at) VALUES
  (1, 3, 'k1', 0, 1700000000), (2, 3, 'k2', 0, 0), (3, 3, 'k3', 1, 1700000000)
)sql";

// Starts each test with the old tables and their rows but does not run the upgrade, so that a test
// can add its own rows, columns or tables first. The fatal-failure wrappers keep a failed CREATE
// from being followed by inserts into missing tables.
class OldSchemaTest : public SchemaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SchemaTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(runScript(kOldSchema));
    ASSERT_NO_FATAL_FAILURE(runScript(kOldData));
  }
};

TEST_F(OldSchemaTest, UpgradeAddsColumnsAndKeysShapedAsInTheScript) {
  // The columns must be noted before EnsureSchema runs; afterwards an added column could not be
  // told from an old one.
  std::set<std::string> old_columns;
  for (const Row& row : rows("SELECT CONCAT(TABLE_NAME, '.', COLUMN_NAME) AS c "
                             "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()")) {
    old_columns.insert(AsString(Col(row, "c")));
  }
  const std::vector<std::string> old_tables = tables();
  EnsureSchema();
  // Imported after the upgrade, so that the ref_ tables are neither in the lists gathered above
  // nor present while the upgrade runs.
  ASSERT_NO_FATAL_FAILURE(importReferenceScript());

  for (const Row& row :
       rows("SELECT TABLE_NAME AS t, COLUMN_NAME AS c FROM information_schema.COLUMNS "
            "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME LIKE 'nb\\_%'")) {
    const std::string table = AsString(Col(row, "t"));
    const std::string column = AsString(Col(row, "c"));
    // Columns the old site already had keep their old definition and may differ from the script,
    // so only added ones are compared.
    if (old_columns.contains(table + "." + column)) continue;
    // Tables that the upgrade created as a whole are left to
    // TablesCreatedByTheUpgradeMatchTheScript, which compares them more strictly.
    if (std::find(old_tables.begin(), old_tables.end(), table) == old_tables.end()) continue;
    // referenceName drops the three characters "nb_", so nb_users is compared with ref_users.
    EXPECT_EQ(columnShape(table, column), columnShape(referenceName(table), column))
        << table << "." << column;
  }
  for (const auto& [table, index] :
       std::vector<std::pair<std::string, std::string>>{{"nb_users", "uk_display_name"},
                                                        {"nb_users", "uk_profile_slug"},
                                                        {"nb_users", "uk_username"},
                                                        {"nb_votes", "uk_user_target"},
                                                        {"nb_posts", "idx_status_publish"},
                                                        {"nb_posts", "idx_featured"},
                                                        {"nb_posts", "idx_created"},
                                                        {"nb_users", "idx_created"},
                                                        {"nb_users", "idx_last_login"}}) {
    EXPECT_TRUE(hasIndex(table, index)) << table << "." << index;
    // Presence alone is not enough: the text compared holds uniqueness and the columns in key
    // order, so an index over the right columns in the wrong order fails.
    EXPECT_EQ(tableIndex(table, index), tableIndex(referenceName(table), index))
        << table << "." << index;
  }
  EXPECT_TRUE(hasColumn("nb_sessions", "last_seen"));
  EXPECT_TRUE(hasColumn("nb_attachments", "trash_post_id"));
  // The upgrade removes the nsfw columns, yet sticky_scope_old, checked below, stays in place.
  EXPECT_FALSE(hasColumn("nb_posts", "nsfw"));
  EXPECT_FALSE(hasColumn("nb_boards", "nsfw"));
  EXPECT_TRUE(hasColumn("nb_posts", "sticky_scope_old"));
}

TEST_F(SchemaTest, TablesCreatedByTheUpgradeMatchTheScript) {
  for (const std::string& statement : SplitSQLScript(kOldSchema)) {
    // Leaving these two out of the old site forces the upgrade to create them in full. The other
    // old tables are needed as they were, because the upgrade alters them.
    if (statement.find("nb_sessions") != std::string::npos ||
        statement.find("nb_attachments") != std::string::npos) {
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(exec(statement));
  }
  EnsureSchema();
  ASSERT_NO_FATAL_FAILURE(importReferenceScript());
  // nb_sessions is appended by hand so that it goes through the same comparison as the tables
  // named by the upgrade steps.
  std::vector<std::string> created = schema_detail::upgradeTableNames();
  created.push_back("nb_sessions");
  for (const std::string& table : created) {
    // Unlike columnShape, this includes position, collation, extra attributes and comment of each
    // column, so even a different column order fails.
    EXPECT_EQ(tableShape(table), tableShape(referenceName(table))) << table;
    // tableShape covers columns and indexes only; engine, default collation and table comment need
    // this separate check.
    EXPECT_EQ(
        text("SELECT CONCAT_WS('|', ENGINE, TABLE_COLLATION, TABLE_COMMENT) "
             "FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
             {table}),
        text("SELECT CONCAT_WS('|', ENGINE, TABLE_COLLATION, TABLE_COMMENT) "
             "FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
             {referenceName(table)}))
        << table;
  }
}

TEST_F(OldSchemaTest, UpgradeRepairsAndFillsTheOldRows) {
  EnsureSchema();

  // Among equal names the lowest id keeps its own: 3 stays alice and 9 becomes alice-9. User 13,
  // who had NULL, takes the username carol.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id, '=', display_name ORDER BY id) FROM nb_users "
                 "WHERE id IN (3, 9, 12, 13)"),
            "3=alice,9=alice-9,12=bob,13=carol");
  EXPECT_EQ(text("SELECT display_name FROM nb_users WHERE id = 5"), std::string(64, 'x'));
  // The name must stay within 64 characters. The suffix "-12345" takes 6, so the old name is cut
  // to 58 before it is added.
  EXPECT_EQ(text("SELECT display_name FROM nb_users WHERE id = 12345"),
            std::string(58, 'x') + "-12345");
  // Counts slugs that are not "u_" followed by eight lower-case hex digits.
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_users WHERE profile_slug NOT REGEXP '^u_[0-9a-f]{8}$'"),
            0);

  // The pinned post gets the scope board, while the plain one gets none.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id, ':', sticky_scope ORDER BY id) FROM nb_posts"),
            "1:board,2:");
  EXPECT_EQ(setting("sticky_max"), "0");
  EXPECT_EQ(setting("sticky_global_max"), "0");
  EXPECT_EQ(setting("sticky_cap_unlimited_v1"), "1");
  // The stored 30 is raised to 120, while the limit of 100 per address is left as it was.
  EXPECT_EQ(setting("attach_rate_user_per_hour"), "120");
  EXPECT_EQ(setting("attach_rate_ip_per_hour"), "100");
  EXPECT_EQ(setting("attach_rate_defaults_v2"), "1");
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_settings WHERE k = 'allow_nsfw'"), 0);
  EXPECT_EQ(setting("keywords"), "");
  EXPECT_EQ(setting("description"), "A content-driven interest feed community");
  EXPECT_EQ(setting("quarnel_api_base"), "https://api.quarnel.com");
  // deleted_at is taken from updated_at for rows with status 0 only: row 1 gets 1700000000, row 2
  // has no time to take over, and row 3 has status 1 and stays at 0 despite its updated_at.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id, ':', deleted_at ORDER BY id) FROM nb_attachments"),
            "1:1700000000,2:0,3:0");

  // The administrator got a community account in the administrators' group.
  Rows admin_user = rows(
      "SELECT u.id, u.gid, u.password, u.email, u.display_name FROM nb_users u "
      "JOIN nb_admins a ON a.user_id = u.id WHERE a.username = 'admin'");
  // Joining on a.user_id makes this also a check that the administrator's row was linked to the
  // new account. The size is asserted because the lines below index the first row.
  ASSERT_EQ(admin_user.size(), 1u);
  EXPECT_EQ(AsInt64(Col(admin_user[0], "gid")), 1);
  // The hash is carried over as it stands and not hashed a second time.
  EXPECT_EQ(AsString(Col(admin_user[0], "password")), "$2b$10$hash");
  EXPECT_EQ(AsString(Col(admin_user[0], "email")), "admin@example.com");
  // The new account is subscribed to the existing board 1 as well.
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_subscriptions WHERE user_id = ? AND board_id = 1",
                   {Col(admin_user[0], "id")}),
            1);
  EXPECT_EQ(text("SELECT group_name FROM nb_groups WHERE gid = 1"), "管理员");
  // The board and category were stored with Chinese factory names; this upgrade turns them into
  // English ones.
  EXPECT_EQ(text("SELECT name FROM nb_boards WHERE slug = 'lounge'"), "Lounge");
  EXPECT_EQ(text("SELECT name FROM nb_categories WHERE slug = 'general'"), "General");
}

TEST_F(OldSchemaTest, PostsTrashedBeforeTheUpgradeGetTheirLikelyOrigin) {
  exec("INSERT INTO nb_posts (id, title, status) VALUES (3, 'removed', 0), (4, 'own', 0), "
       "(5, 'hidden', 0), (6, 'batch', 0)");
  // Post 3 has a report with status 1 and post 4 one with status 2. The third report targets
  // comment 5, which shares its number with post 5 but must not affect it.
  exec("INSERT INTO nb_reports (reporter_id, target_type, target_id, status) VALUES "
       "(3, 'post', 3, 1), (3, 'post', 4, 2), (3, 'comment', 5, 1)");
  // The old schema has no log table, so one has to exist before the upgrade for its entries to be
  // taken into account.
  exec("CREATE TABLE nb_mod_logs (id bigint NOT NULL AUTO_INCREMENT PRIMARY KEY, "
       "action varchar(64) NOT NULL DEFAULT '', target_type varchar(32) NOT NULL DEFAULT '', "
       "target_id bigint NOT NULL DEFAULT 0) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  exec("INSERT INTO nb_mod_logs (action, target_type, target_id) VALUES "
       "('post_hide', 'post', 5), ('feed_batch_delete', 'post', 6), ('post_hide', 'comment', 4)");
  EnsureSchema();
  // Post 3 follows from its report with status 1. Post 4 falls back to author, since status 2 does
  // not count and the log entry numbered 4 concerns a comment. Post 5 is console through
  // post_hide, and post 6 is moderator through feed_batch_delete. Posts 1 and 2 are live and get
  // no origin.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id, ':', trashed_by ORDER BY id) FROM nb_posts"),
            "1:,2:,3:report,4:author,5:console,6:moderator");
  EXPECT_EQ(setting("posts_trashed_by_backfill"), "1");
}

// Members' live-post and live-comment numbers arrive counted from the content, once.
TEST_F(OldSchemaTest, UpgradeCountsMembersLiveContentWhenTheNumbersArrive) {
  // Member 3 has two posts with status 1; the trashed one (0) and the scheduled one (2) must not
  // be counted.
  exec("INSERT INTO nb_posts (id, user_id, title, status) VALUES (3, 3, 'a', 1), (4, 3, 'b', 1), "
       "(5, 3, 'trashed', 0), (6, 3, 'scheduled', 2), (7, 12, 'c', 1)");
  exec("CREATE TABLE nb_comments (id int NOT NULL AUTO_INCREMENT PRIMARY KEY, post_id int NOT NULL, "
       "user_id int NOT NULL, body text NULL, status tinyint NOT NULL DEFAULT 1) "
       "ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  exec("INSERT INTO nb_comments (post_id, user_id, status) VALUES (3, 12, 1), (3, 12, 1), "
       "(4, 12, 0), (4, 3, 1)");
  EnsureSchema();
  // Each entry reads id:posts/comments. Member 12 wrote three comments, one of them with status 0,
  // hence 1/2; member 9 wrote nothing and gets zeros, not NULL.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id, ':', post_count, '/', comment_count ORDER BY id) "
                 "FROM nb_users WHERE id IN (3, 9, 12)"),
            "3:2/1,9:0/0,12:1/2");
  // Later starts leave the kept numbers alone.
  exec("UPDATE nb_users SET post_count = 40 WHERE id = 3");
  EnsureSchema();
  // The value 40 disagrees with the two live posts on purpose: a recount at the second start would
  // bring it back to 2.
  EXPECT_EQ(number("SELECT post_count FROM nb_users WHERE id = 3"), 40);
}

TEST_F(OldSchemaTest, VardleBuildSeedsChineseTextsAndKeepsFactoryRows) {
  // Calls the upgrade step directly because EnsureSchema takes no argument for choosing this
  // variant.
  schema_detail::runSchemaUpgrade(db(), /*vardle=*/true);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(title ORDER BY sort_order) FROM nb_nav_items"),
            "推荐,热门,最新,发现,分类");
  EXPECT_EQ(setting("description"), "内容驱动的兴趣信息流社区");
  EXPECT_EQ(setting("keywords"), "");
  // The stored name stays here, whereas UpgradeRepairsAndFillsTheOldRows expects the same row to
  // become Lounge.
  EXPECT_EQ(text("SELECT name FROM nb_boards WHERE slug = 'lounge'"), "大厅");
}

// Display names that the old collation weighed alike for their emoji or their ideographs beyond
// the Basic Multilingual Plane are told apart once the site is upgraded, case and accents still
// aside; the names stored before stay as they were.
TEST_F(OldSchemaTest, UpgradeTellsDisplayNamesApartByEveryEmojiAndKeepsThem) {
  exec("INSERT INTO nb_users (id, username, display_name) VALUES (50, 'zoe', 'Zoë 🚣'), "
       "(51, 'taro', '𠮷田 太郎')");
  EnsureSchema();
  EXPECT_EQ(text("SELECT COLLATION_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                 "DATABASE() AND TABLE_NAME = 'nb_users' AND COLUMN_NAME = 'display_name'"),
            std::string(kNameCollation));
  EXPECT_EQ(text("SELECT display_name FROM nb_users WHERE id = 50"), "Zoë 🚣");
  // Each new name differs from a stored one in a single emoji or rare ideograph, apart from the
  // accent in Zoë, which does not count. Under the old collation the unique display name key would
  // refuse both rows.
  exec("INSERT INTO nb_users (id, username, display_name, profile_slug) VALUES "
       "(52, 'zoe2', 'Zoe 🏊', 'zoe2'), (53, 'taro2', '𡈽田 太郎', 'taro2')");
  // Finds 'Zoë 🚣' although case and accent differ, but not 'Zoe 🏊', so exactly one row matches.
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_users WHERE display_name = 'zoe 🚣'"), 1);
  // The look-alike keys are compared the same way.
  exec("UPDATE nb_users SET display_name_skeleton = 'Zoe 🚣' WHERE id = 50");
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton = 'ZOE 🚣'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton = 'Zoe 🏊'"), 0);
  // The two claims differ in nothing but the emoji, and both have to be stored.
  exec("INSERT INTO nb_name_claims (field, skeleton, user_id) VALUES "
       "('display_name', 'Zoe 🚣', 50), ('display_name', 'Zoe 🏊', 50)");
}

TEST_F(OldSchemaTest, SecondStartChangesNothing) {
  EnsureSchema();
  // Both snapshots are taken after the first upgrade, which is expected to change a lot; the
  // comparison concerns the second run alone.
  const std::vector<std::string> schema = schemaSnapshot();
  const std::vector<std::string> data = dataSnapshot();
  ::testing::internal::CaptureStderr();
  EnsureSchema();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(schemaSnapshot(), schema);
  EXPECT_EQ(dataSnapshot(), data);
  // A step that is tried again and fails would leave both snapshots equal but write to the log, so
  // silence is checked separately.
  EXPECT_EQ(log, "");
}

TEST_F(OldSchemaTest, ExistingColumnsKeepTheirType) {
  // The column is created before the upgrade under a name the upgrade also uses, but with a
  // different type and default.
  exec("ALTER TABLE nb_users ADD COLUMN profile_public varchar(8) NOT NULL DEFAULT 'yes'");
  EnsureSchema();
  // An existing column is left as it is. MariaDB lists a text default with its quotes, hence 'yes'
  // inside them.
  EXPECT_EQ(columnShape("nb_users", "profile_public"), "varchar(8)|NO|'yes'");
}

TEST_F(OldSchemaTest, DuplicateUserNamesKeepTheKeyMissingAndAreLogged) {
  // 'Bob' equals the stored 'bob' of user 12 when case is ignored, so a unique key on username
  // cannot be built.
  exec("INSERT INTO nb_users (id, username, display_name) VALUES (40, 'Bob', 'Bobby')");
  ::testing::internal::CaptureStderr();
  EnsureSchema();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Unlike display names, usernames are not altered to make them unique: the key stays missing,
  // the failure is logged with table and key name, and both accounts keep their names.
  EXPECT_FALSE(hasIndex("nb_users", "uk_username"));
  EXPECT_NE(log.find("schema add unique nb_users.uk_username:"), std::string::npos) << log;
  EXPECT_EQ(text("SELECT username FROM nb_users WHERE id = 40"), "Bob");
}

TEST_F(SchemaTest, PrefixedSiteIsUpgradedUnderItsOwnTableNames) {
  // SetUp opened the database under "nb_"; this opens it again under "site_". The test builds on
  // SchemaTest because OldSchemaTest would already have created nb_ tables and spoiled the check
  // that none exist.
  ASSERT_FALSE(test_db_.Init("site_"));
  ASSERT_FALSE(test_db_.RunSQL(kOldSchema, "site_"));
  ASSERT_FALSE(test_db_.RunSQL(kOldData, "site_"));
  EnsureSchema();
  // Any table under nb_ would mean that a step used the literal name and not the configured
  // prefix.
  EXPECT_TRUE(tables("nb\\_%").empty());
  EXPECT_TRUE(hasColumn("site_users", "profile_slug"));
  EXPECT_TRUE(hasIndex("site_users", "uk_display_name"));
  EXPECT_TRUE(hasColumn("site_sessions", "last_seen"));
  EXPECT_FALSE(hasColumn("site_posts", "nsfw"));
  EXPECT_TRUE(hasColumn("site_nav_items", "nav_key"));

  ::testing::internal::CaptureStderr();
  // A second start must find nothing left to do or report under this prefix either.
  EnsureSchema();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace nb
