#pragma once
// Who a link flow or a binding endpoint acts for.
#include <cstdint>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/http/request.h"

namespace nb::detail {

struct OAuthLinkActor {
  int64_t user_id = 0;  // the account to bind; 0: nobody
  SessionPtr session;   // the session that named it (its CSRF token guards changes)
};

// The member session's account, else the community account of a verified administrator
// session: the one its nb_admins row links to when that exists, else the member with the row's
// user name.
OAuthLinkActor oauthLinkActor(App& app, const http::Request& req);

}  // namespace nb::detail
