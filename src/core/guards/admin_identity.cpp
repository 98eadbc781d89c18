/*
 * Decides who counts as an administrator by tying a console account in nb_admins to a community
 * account in nb_users. Session checks load the admin row, find the community account by its link
 * or else by exact name, and pass it to communityUserIsAdmin, which compares status, group and
 * username with the configuration. Each check queries the database again, so a changed status or
 * group takes effect on the next one. The console's idle limit is also set here from the site
 * settings.
 */
#include "core/guards/admin_identity.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>

#include "core/db/exact_username.h"
#include "core/db/settings.h"
#include "core/session/session.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr const char* kDefaultAdminName = "admin";
constexpr int64_t kDefaultAdminGID = 1;
constexpr int64_t kStatusActive = 1;
constexpr int64_t kDefaultIdleMinutes = 30;
constexpr int64_t kMinIdleMinutes = 5;
constexpr int64_t kMaxIdleMinutes = 720;

// The next code point of s at i (advancing i); malformed bytes read as U+FFFD.
UChar32 nextCodePoint(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c < 0 ? 0xFFFD : c;
}

// Equal under simple Unicode case folding, code point by code point.
bool equalFold(std::string_view a, std::string_view b) {
  int32_t i = 0, j = 0;
  const auto a_len = static_cast<int32_t>(a.size());
  const auto b_len = static_cast<int32_t>(b.size());
  while (i < a_len && j < b_len) {
    if (u_foldCase(nextCodePoint(a, i), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(nextCodePoint(b, j), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  // Both must be used up, or a prefix would match: "admin" against "admin1" leaves one byte over
  // and is unequal.
  return i == a_len && j == b_len;
}

// Renames the join's u_ columns to the plain names communityUserIsAdmin reads, so both lookup
// paths share one check.
Row userRowFromJoin(const Row& joined) {
  return Row{{"id", Col(joined, "u_id")},
             {"username", Col(joined, "u_username")},
             {"gid", Col(joined, "u_gid")},
             {"status", Col(joined, "u_status")}};
}

}  // namespace

int64_t adminGroupID(App& app) {
  // A missing configuration or a group id of zero or below falls back to group 1.
  if (!app.Cfg || app.Cfg->Admin.GID <= 0) return kDefaultAdminGID;
  return app.Cfg->Admin.GID;
}

bool isAdminUsername(App& app, std::string_view username) {
  return equalFold(username, adminUsername(app));
}

std::string adminUsername(App& app) {
  std::string name = app.Cfg ? trimSpace(app.Cfg->Admin.Username) : "";
  return name.empty() ? kDefaultAdminName : name;
}

// All three must hold: active status, the admin group and the configured name, so membership of
// the group alone is not enough.
bool communityUserIsAdmin(App& app, const std::optional<Row>& user) {
  if (!user) return false;
  if (AsInt64(Col(*user, "status")) != kStatusActive) return false;
  if (AsInt64(Col(*user, "gid")) != adminGroupID(app)) return false;
  const std::string name = adminUsername(app);
  return name.empty() || equalFold(AsString(Col(*user, "username")), name);
}

bool userIsCommunityAdmin(App& app, int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (user_id <= 0 || !db) return false;
  auto row = db->GetRowPrepared("SELECT username, gid, status FROM nb_users WHERE id = ? LIMIT 1",
                                {user_id});
  // A failed query and a missing user both give false: the first stops at `row`, the second
  // arrives as an empty optional.
  return row && communityUserIsAdmin(app, *row);
}

bool verifyAdminSession(App& app, const Session* session) {
  if (!session || session->UserID <= 0) return false;
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  // The LEFT JOIN keeps the admin row when its linked user is gone, which leaves u_id without a
  // value and leads to the lookup by name below.
  auto joined = db->GetRowPrepared(
      "SELECT a.id AS a_id, a.username AS a_username, a.user_id AS a_user_id, "
      "a.status AS a_status, u.id AS u_id, u.username AS u_username, u.gid AS u_gid, "
      "u.status AS u_status FROM nb_admins a LEFT JOIN nb_users u ON u.id = a.user_id "
      "WHERE a.id = ? AND a.status = 1 LIMIT 1",
      {session->UserID});
  if (!joined) {
    logf("[admin] 校验会话读库失败: {}", joined.error().message());
    return false;
  }
  if (!joined->has_value()) return false;
  const Row& row = **joined;
  // An existing linked account decides alone: when it fails the check, the name is not tried.
  if (AsInt64(Col(row, "u_id")) > 0) return communityUserIsAdmin(app, userRowFromJoin(row));

  // No linked community account (or it is gone): the account of exactly that name decides.
  std::string name = AsString(Col(row, "a_username"));
  if (name.empty()) name = session->Username;
  auto user = db->GetRowPrepared("SELECT id, username, gid, status FROM nb_users WHERE " +
                                     std::string(kSameUsernameExactly) + " LIMIT 1",
                                 {name, name});
  if (!user) {
    logf("[admin] 校验社区账号读库失败: {}", user.error().message());
    return false;
  }
  return communityUserIsAdmin(app, *user);
}

// Finds the account in the same order as verifyAdminSession, link first and then name, but checks
// neither status nor group, so a result is an id and not a proof of rights. 0 means none was found
// or a query failed.
int64_t adminCommunityUserID(const Session& admin) {
  std::shared_ptr<Database> db = DB();
  if (!db || admin.UserID <= 0) return 0;
  auto row = db->GetRowPrepared(
      "SELECT a.username, u.id AS u_id FROM nb_admins a LEFT JOIN nb_users u ON u.id = a.user_id "
      "WHERE a.id = ? LIMIT 1",
      {admin.UserID});
  if (!row || !*row) return 0;
  if (const int64_t linked = AsInt64(Col(**row, "u_id")); linked > 0) return linked;
  std::string name = AsString(Col(**row, "username"));
  if (name.empty()) name = admin.Username;
  auto by_name = db->GetOnePrepared(
      "SELECT id FROM nb_users WHERE " + std::string(kSameUsernameExactly) + " LIMIT 1",
      {name, name});
  return by_name && !by_name->is_null() ? AsInt64(*by_name) : 0;
}

Result<int64_t> adminCount(App&) {
  std::shared_ptr<Database> db = DB();
  // Without a database the answer is 0, not an error, so a caller cannot tell that from an empty
  // table; a failed query does return its error.
  if (!db) return int64_t{0};
  auto count = db->GetOnePrepared("SELECT COUNT(*) FROM nb_admins");
  if (!count) return count.error();
  return AsInt64(*count);
}

void ApplyAdminIdleFromSettings(App&) {
  const std::string text = ClampAdminIdleMinutes(GetSetting("admin_idle_minutes", "30"));
  // from_chars leaves this untouched when the text holds no usable number, so the default of 30
  // stays.
  int64_t minutes = kDefaultIdleMinutes;
  std::from_chars(text.data(), text.data() + text.size(), minutes);
  // Stored in seconds after clamping: 45 minutes becomes 2700, and the result lies between 300 and
  // 43200.
  adminIdleSeconds.exchange(std::clamp(minutes, kMinIdleMinutes, kMaxIdleMinutes) * 60);
}

}  // namespace nb
