#include "accounts/oauth/link_actor.h"

#include "accounts/oauth/oauth.h"
#include "core/db/database.h"
#include "core/guards/admin_identity.h"

namespace nb {
namespace detail {
namespace {

int64_t communityAccountOf(const Session& admin) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  auto row = db->GetRowPrepared(
      "SELECT a.username, u.id AS u_id FROM nb_admins a LEFT JOIN nb_users u ON u.id = a.user_id "
      "WHERE a.id = ? LIMIT 1",
      {admin.UserID});
  if (!row || !*row) return 0;
  if (const int64_t linked = AsInt64(Col(**row, "u_id")); linked > 0) return linked;
  std::string name = AsString(Col(**row, "username"));
  if (name.empty()) name = admin.Username;
  auto by_name = db->GetOnePrepared("SELECT id FROM nb_users WHERE username = ? LIMIT 1", {name});
  return by_name && !by_name->is_null() ? AsInt64(*by_name) : 0;
}

}  // namespace

OAuthLinkActor oauthLinkActor(App& app, const http::Request& req) {
  SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser);
  if (member && member->UserID > 0) return {member->UserID, member};
  SessionPtr admin = app.Sess.FromRequest(req, kSessionKindAdmin);
  if (!admin || admin->UserID <= 0 || !verifyAdminSession(app, admin.get())) return {};
  const int64_t account = communityAccountOf(*admin);
  if (account <= 0) return {};
  return {account, admin};
}

}  // namespace detail

int64_t oauthLinkUserID(App& app, const http::Request& req) {
  return detail::oauthLinkActor(app, req).user_id;
}

}  // namespace nb
