#pragma once
// Who counts as the site's administrator, and whether an administrator session may use the
// console: its nb_admins row must be active and its community account must be an active member
// of the configured administrator group carrying the configured administrator name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/session/session.h"

namespace nb {

// admin.gid, or 1 when there is no configuration or the value is not positive.
int64_t adminGroupID(App& app);

// admin.username trimmed, or "admin" when there is no configuration or it is blank.
std::string adminUsername(App& app);

// admin.gid, or 1 when there is no configuration or it is below 1.
int64_t adminGroupID(App& app);
// The user name is the administrator name in force, compared under Unicode case folding.
bool isAdminUsername(App& app, std::string_view username);

// A community user row (status, gid, username) that is the community administrator.
bool communityUserIsAdmin(App& app, const std::optional<Row>& user);
bool userIsCommunityAdmin(App& app, int64_t user_id);

// Confirms an admin session against the database on every call; false without a database or
// when a read fails (logged).
bool verifyAdminSession(App& app, const Session* session);

// The community account an administrator session stands for on member pages: the member its
// nb_admins row links to, else the member with exactly the row's user name; 0 when there is
// none or the read failed.
int64_t adminCommunityUserID(const Session& admin);

// Rows of nb_admins; 0 without a database; an error when the count cannot be read (callers
// then treat the table as not empty).
Result<int64_t> adminCount(App& app);

// Reads admin_idle_minutes (default 30, kept within 5..720) into adminIdleSeconds.
void ApplyAdminIdleFromSettings(App& app);

}  // namespace nb
