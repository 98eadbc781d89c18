/*
 * Resolves which local account a link request acts for, asking for an administrator session only
 * when no member session names an account; a missing, unverified or unmapped session ends in
 * account 0 with no session attached.
 */
#include "accounts/oauth/link_actor.h"

#include "accounts/oauth/oauth.h"
#include "core/db/database.h"
#include "core/guards/admin_identity.h"

namespace nb {
namespace detail {

OAuthLinkActor oauthLinkActor(App& app, const http::Request& req) {
  SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser);
  if (member && member->UserID > 0) return {member->UserID, member};
  SessionPtr admin = app.Sess.FromRequest(req, kSessionKindAdmin);
  if (!admin || admin->UserID <= 0 || !verifyAdminSession(app, admin.get())) return {};
  const int64_t account = adminCommunityUserID(*admin);
  if (account <= 0) return {};
  return {account, admin};
}

}  // namespace detail

int64_t oauthLinkUserID(App& app, const http::Request& req) {
  return detail::oauthLinkActor(app, req).user_id;
}

}  // namespace nb
