#pragma once
// Install mode: the browser install wizard, its JSON API under /api/install, and the page that
// asks for a restart once the site is installed. Also the first-administrator writer that the
// console's bootstrap shares.
#include <cstdint>
#include <string>

#include "core/app/app.h"
#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// Every request the dispatcher hands over in install mode: static folders, the install API,
// and the wizard page for every other path (a redirect to "/" or the restart page once the
// install lock exists).
void routeInstall(App& app, http::Request& req, http::Response& res);

// The JSON API under /api/install, in install mode and on an installed site.
void routeInstallAPI(App& app, http::Request& req, http::Response& res);

// 503: the site is installed but this process holds no database; restart it.
void ServeInstallRestartRequired(App& app, http::Request& req, http::Response& res);

// Replaces every administrator account by one of this name, password and e-mail, linked to a
// community account of the same name (created, or given this password and made active).
Error writeInstallAdmin(App& app, const std::string& name, const std::string& password,
                        const std::string& email);

// A member other than the administrator holds his name in another case or with other accents
// (nothing is found when the database cannot say).
bool memberHoldsNameInAnotherCase(const std::string& name);

// The community account of an administrator: the member of that user name (with `reset`, given
// this e-mail, password hash, the administrator group and status active; without, only the
// group and a missing e-mail), or a new member. Returns the member's id.
Result<int64_t> upsertCommunityUserForAdmin(App& app, const std::string& name,
                                            const std::string& email,
                                            const std::string& password_hash, int64_t created_at,
                                            bool reset);

}  // namespace nb
