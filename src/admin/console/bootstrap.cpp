// The first administrator of a site whose nb_admins table is empty. The check that no
// administrator exists and every write happen in one transaction under one lock, and an
// existing member of that name keeps its password: it is linked only when its e-mail is empty
// or the one given.
#include <mutex>
#include <variant>

#include "accounts/auth/auth.h"
#include "accounts/captcha/captcha.h"
#include "accounts/names/names.h"
#include "admin/console/console.h"
#include "admin/console/console_detail.h"
#include "core/app/json_answer.h"
#include "core/db/subscription_changes.h"
#include "core/guards/admin_identity.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/input.h"
#include "core/web/password.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"

namespace nb {
namespace {

using namespace console;

// Answers the request that creates the first administrator. apiAdminBootstrap turns away what it
// can without a lock, hashes the password, then fills a NewAdmin while holding bootstrap_mu and
// the name write lock. writeFirstAdmin repeats the empty-table check inside its transaction, gets
// a member id from communityAccount and inserts the administrator that points to it. A refusal
// travels back as a status and a text key, a database failure as an Error, and success as the new
// nb_admins id, which the session is then issued for.
std::mutex bootstrap_mu;

struct NewAdmin {
  std::string name;
  std::string email;
  // Goes into the administrator row and, when a member is created, into that row too; a linked
  // member's row does not receive it.
  std::string hash;
  int64_t gid = 1;
  std::string display_name;  // for a new member
  std::string profile_slug;
};

// Kept apart from Error so that the handler can answer it with its own status and translated text,
// while an Error is logged and answered with 500.
struct BootstrapRefusal {
  int code;
  const char* key;
};

using BootstrapResult = std::variant<int64_t, BootstrapRefusal, Error>;

// A missing configuration or a group id of zero or below gives group 1.
int64_t adminGroup(App& app) { return app.Cfg && app.Cfg->Admin.GID > 0 ? app.Cfg->Admin.GID : 1; }

// The member of that name linked (same person) or created; its id, or a refusal.
std::variant<int64_t, BootstrapRefusal, Error> communityAccount(Tx& tx, const NewAdmin& a,
                                                               int64_t created_at) {
  // FOR UPDATE holds the row until the transaction ends, so the e-mail compared below is still the
  // one stored when the update runs.
  auto member = tx.GetRowPrepared(
      "SELECT id, username, email FROM nb_users WHERE username = ? LIMIT 1 FOR UPDATE", {a.name});
  if (!member) return member.error();
  if (member->has_value() && AsString(Col(**member, "username")) != a.name) {
    // "ADMIN" or "admín" is another person's name, and the key leaves no room for this one.
    return BootstrapRefusal{409, "admin.member_name_near"};
  }
  if (member->has_value()) {
    const std::string stored = trimSpace(AsString(Col(**member, "email")));
    if (!stored.empty() && toLower(stored) != toLower(a.email)) {
      return BootstrapRefusal{409, "admin.bootstrap_member_exists"};
    }
    const int64_t id = AsInt64(Col(**member, "id"));
    auto linked = tx.UpdatePrepared(
        "UPDATE nb_users SET gid = ?, status = 1, email = IF(email = '', ?, email) WHERE id = ?",
        {a.gid, a.email, id});
    if (!linked) return linked.error();
    return id;
  }
  auto id = tx.InsertPrepared(
      "INSERT INTO nb_users (username, email, password, display_name, profile_slug, avatar, gid, "
      "birth_year, conduct_ok, status, created_at, username_skeleton, display_name_skeleton) "
      "VALUES (?, ?, ?, ?, ?, '', ?, 0, 1, 1, ?, ?, ?)",
      {a.name, a.email, a.hash, a.display_name, a.profile_slug, a.gid, created_at,
       nameSkeleton(a.name), nameSkeleton(a.display_name)});
  if (!id) return id.error();
  (void)tx.ExecSQL(
      "INSERT INTO nb_subscriptions (user_id, board_id, created_at) "
      "SELECT ?, id, ? FROM nb_boards WHERE slug = 'lounge'",
      {*id, created_at});
  // The lounge subscription is optional: with no such board the insert selects no rows, and its
  // result is ignored, so the new member's id is returned either way.
  return *id;
}

// WithTx hands back just an Error, so the lambda stores its outcome in result. A refusal needs
// both steps: result tells the caller why, and the returned Error ends the transaction as failed.
BootstrapResult writeFirstAdmin(const NewAdmin& a) {
  auto db = DB();
  if (!db) return BootstrapRefusal{403, "api.t056"};
  BootstrapResult result = Error("no result");
  Error tx_error = db->WithTx([&](Tx& tx) -> Error {
    auto count = tx.GetOnePrepared("SELECT COUNT(*) FROM nb_admins");
    if (!count) return count.error();
    if (AsInt64(*count) != 0) {
      result = BootstrapRefusal{403, "api.t056"};
      return Error("administrators exist");
    }
    const int64_t created_at = now();
    auto member = communityAccount(tx, a, created_at);
    if (auto* refused = std::get_if<BootstrapRefusal>(&member)) {
      result = *refused;
      return Error("refused");
    }
    if (auto* err = std::get_if<Error>(&member)) return *err;
    tx.DeletePrepared("DELETE FROM nb_admins");
    auto id = tx.InsertPrepared(
        "INSERT INTO nb_admins (username, password, email, user_id, role, must_change, status, "
        "created_at) VALUES (?, ?, ?, ?, 'super', 0, 1, ?)",
        {a.name, a.hash, a.email, std::get<int64_t>(member), created_at});
    if (!id) return id.error();
    result = *id;
    return {};
  });
  noteSubscriptionsChanged(0);  // the new member's lounge subscription
  // Must come before the tx_error test, because a refusal also returned an Error from the lambda;
  // the other way round a 403 or 409 would be answered as a 500.
  if (std::holds_alternative<BootstrapRefusal>(result)) return result;
  // result may already hold the new id when the transaction fails at its end, so the error has to
  // win over it.
  if (tx_error) return tx_error;
  return result;
}

// An unreachable database or a failed count reads as not empty, which keeps the bootstrap closed
// while the state is unknown.
bool adminTableEmpty(App& app) {
  if (!DB()) return false;
  Result<int64_t> count = adminCount(app);
  return count.ok() && *count == 0;
}

}  // namespace

void apiAdminBootstrap(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return answerErr(res, req, 405, "api.t055");
  // An early answer taken without a lock. Two requests may both pass here; the count inside
  // writeFirstAdmin decides between them.
  if (!adminTableEmpty(app)) return answerErr(res, req, 403, "api.t056");
  const RateRule& rule = rate::kAdminBootstrap;
  if (!app.Limit.Allow(rule.key(clientKey(app, req)), rule.limit, rule.window)) {
    return answerErr(res, req, 429, "api.t057");
  }
  if (!requireAuthCaptcha(res, req, CaptchaFields::kPostBodyOnly)) return;

  NewAdmin a;
  a.name = trimSpace(req.PostFormValue("username"));
  a.email = trimSpace(req.PostFormValue("email"));
  const std::string password = req.PostFormValue("password");
  if (a.name.empty() || !isValidUtf8(a.name) || !isValidUtf8(a.email)) {
    return answerErr(res, req, 400, "api.s399");
  }
  if (Error err = validatePassword(password, kMinPasswordLength)) {
    return jsonErr(res, 400, PasswordErrorMessage(err));
  }
  // The name "root" without an e-mail becomes "root@localhost".
  if (a.email.empty()) a.email = a.name + "@localhost";
  // bcrypt is slow by design, so the hash is made before the locks are taken and other name
  // writers do not wait for it.
  Result<std::string> hash = crypto::bcryptHash(password);
  if (!hash) return jsonErr(res, 500, tr(req, "api.t058") + hash.error().message());
  a.hash = *hash;
  a.gid = adminGroup(app);
  if (!keyMembersWithoutKeys(NameField::kDisplayName)) {
    return answerErr(res, req, 503, kNamesTryAgainKey);
  }

  BootstrapResult written;
  {
    // Both locks end with this block, before the answer is written and the session is issued. The
    // names allocated here stay free only while names_lock is held, so the write belongs in the
    // same block.
    std::lock_guard<std::mutex> lock(bootstrap_mu);
    // The display name is picked and written while no other name is being written.
    NameWriteLock names_lock;
    if (!names_lock.held()) return answerErr(res, req, 503, kNameLockBusyKey);
    a.display_name = allocateUniqueDisplayName(autoDisplayName(a.name), 0);
    a.profile_slug = allocateUniqueProfileSlug("", 0);
    written = writeFirstAdmin(a);
  }
  if (auto* refused = std::get_if<BootstrapRefusal>(&written)) {
    return answerErr(res, req, refused->code, refused->key);
  }
  if (auto* err = std::get_if<Error>(&written)) {
    logf("[admin] bootstrap failed: {}", err->message());
    return jsonErr(res, 500, tr(req, "api.t058") + err->message());
  }
  app.Sess.Issue(res, &req, kSessionKindAdmin, std::get<int64_t>(written), a.name,
                 adminCookieSecure(app, req));
  jsonOK(res, Value{{"redirect", "/admin"}, {"username", a.name}}, tr(req, "api.t211"));
}

}  // namespace nb
