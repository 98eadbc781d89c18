// The binding as the member centre and the console show and change it: the status and unlink
// endpoints and the page data of the pages that offer the link.
#include <string>

#include "accounts/oauth/identities.h"
#include "accounts/oauth/link_actor.h"
#include "accounts/oauth/oauth.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb {
namespace {

void answerErr(http::Response& res, const http::Request& req, int code, std::string_view key) {
  jsonErr(res, code, TLang(ResolveLanguage(req), key));
}

// True when the account could not sign in by password: single sign-on made it with a password
// nobody knows, and it has no e-mail address to reset one. A failed read counts as true.
bool noPasswordWayIn(int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return true;
  auto account = db->GetRowPrepared(
      "SELECT password_set, email FROM nb_users WHERE id = ? LIMIT 1", {user_id});
  if (!account || !*account) return true;
  return AsInt64(Col(**account, "password_set")) == 0 &&
         trimSpace(AsString(Col(**account, "email"))).empty();
}

// The last identity is the account's only way in with password sign-in off, and also with it on
// while the account has no password its member could use.
bool unlinkWouldLockOut(const OAuth2Config& cfg, int64_t user_id) {
  if (!cfg.Enabled) return false;
  Result<int64_t> links = countUserOAuthLinks(user_id);
  if ((links ? *links : 0) >= 2) return false;
  return config::DisableLocalLoginEffective(cfg) || noPasswordWayIn(user_id);
}

}  // namespace

std::string oauthLinkErrMessage(std::string_view lang, std::string_view code) {
  const std::string trimmed = trimSpace(code);
  const char* key = "oauth.err_failed";
  if (trimmed == "oauth_state") key = "oauth.err_state";
  if (trimmed == "oauth_denied") key = "oauth.err_denied";
  if (trimmed == "oauth_subject_taken") key = "oauth.err_subject_taken";
  if (trimmed == "oauth_already_linked") key = "oauth.err_already_linked";
  if (trimmed == "oauth_login_required") key = "oauth.err_login_required";
  return TLang(lang, key);
}

void attachOAuthBindPageData(App& app, Value* data, int64_t user_id, const http::Request* req) {
  if (!data) return;
  const Value status = oauthStatusForUser(app, user_id);
  (*data)["OAuthReady"] = status["ready"];
  (*data)["OAuthLinked"] = status["linked"];
  (*data)["OAuthProvider"] = status["provider"];
  if (!req) return;
  if (req->queryValue("oauth_link") == "1") (*data)["OAuthBindOk"] = true;
  const std::string err = trimSpace(req->queryValue("oauth_err"));
  if (!err.empty()) (*data)["OAuthErrMsg"] = oauthLinkErrMessage(ResolveLanguage(*req), err);
}

void handleAPIUserOAuthStatus(App& app, http::Request& req, http::Response& res) {
  if (req.method != "GET") return answerErr(res, req, 405, "api.t055");
  const int64_t user_id = oauthLinkUserID(app, req);
  if (user_id <= 0) return answerErr(res, req, 401, "api.t001");
  jsonOK(res, oauthStatusForUser(app, user_id), "");
}

void handleAPIUserOAuthUnlink(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  const detail::OAuthLinkActor actor = detail::oauthLinkActor(app, req);
  if (actor.user_id <= 0) return answerErr(res, req, 401, "api.t001");
  if (!checkCSRF(app, req, actor.session.get())) return answerErr(res, req, 403, "api.t002");
  const std::optional<OAuth2Config> cfg = app.Cfg ? config::OAuth2Ready(*app.Cfg) : std::nullopt;
  if (!cfg) return answerErr(res, req, 400, "oauth.err_failed");
  if (unlinkWouldLockOut(*cfg, actor.user_id)) {
    return answerErr(res, req, 403, "oauth.err_unlink_blocked");
  }
  std::shared_ptr<Database> db = DB();
  if (!db) return answerErr(res, req, 503, "oauth.err_failed");
  auto deleted =
      db->DeletePrepared("DELETE FROM nb_oauth_identities WHERE user_id = ? AND provider = ?",
                         {actor.user_id, config::ProviderOrDefault(*cfg)});
  if (!deleted) {
    logf("[oauth] unlink uid={}: {}", actor.user_id, deleted.error().message());
    return answerErr(res, req, 500, "oauth.err_failed");
  }
  jsonOK(res, Value{{"linked", false}}, TLang(ResolveLanguage(req), "oauth.unlink_ok"));
}

}  // namespace nb
