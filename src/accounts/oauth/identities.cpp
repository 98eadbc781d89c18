/*
 * Turns a provider's identity into a community account and keeps the two bound. A sign-in first
 * looks for an account already linked to the subject, then, if the settings allow it, for an
 * active account with the same verified e-mail, and otherwise creates one. Existing accounts have
 * their names synced from the provider on the way. Linking by e-mail and linking by a signed-in
 * member share one transaction that decides the outcome. New or changed names are checked and
 * written under the name lock, with slow work done before it is taken.
 */
#include "accounts/oauth/identities.h"

#include "accounts/auth/auth.h"
#include "accounts/names/names.h"
#include "accounts/oauth/names.h"
#include "core/db/database.h"
#include "core/db/subscription_changes.h"
#include "core/guards/admin_identity.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/name_skeleton.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/crypto/bcrypt.h"
#include "accounts/names/name_cache.h"

namespace nb {
namespace {

// The queries below use status 1 for an active account; these are the two other values that
// sign-in tells apart.
constexpr int64_t kStatusDisabled = 0;
constexpr int64_t kStatusBanned = 2;
constexpr size_t kDisplayNameChars = 64;

// Identity rows are written and looked up under this value, so changing the configured provider
// name makes existing links stop matching.
std::string providerName(const OAuth2Config& cfg) { return config::ProviderOrDefault(cfg); }

// The columns compare byte for byte, except that the binary collation still ignores trailing
// blanks; a row whose subject is not exactly the one asked for is no match.
bool sameSubject(const Row& identity, const std::string& subject) {
  return AsString(Col(identity, "subject")) == subject;
}

// The account linked to (provider, subject), read with its status and ban end.
Result<std::optional<Row>> linkedAccount(Database& db, const std::string& provider,
                                         const std::string& subject) {
  auto found = db.GetRowPrepared(
      "SELECT u.id, u.username, u.status, u.banned_until, i.subject FROM nb_oauth_identities i "
      "JOIN nb_users u ON u.id = i.user_id WHERE i.provider = ? AND i.subject = ? LIMIT 1",
      {provider, subject});
  // With "abc " stored and "abc" asked for, the database reports a match; it is turned into "no
  // link" here. A failed read passes through as an error, so it is not mistaken for an unlinked
  // subject.
  if (found && *found && !sameSubject(**found, subject)) return std::optional<Row>{};
  return found;
}

// An empty Error means the account may sign in. A ban end of 0 never runs out; with an end of 1000
// the account is refused at 999 and admitted at 1000, although its status still says banned.
Error accountMaySignIn(const Row& account) {
  const int64_t status = AsInt64(Col(account, "status"));
  if (status == kStatusDisabled) return Error("user disabled");
  if (status == kStatusBanned) {
    const int64_t until = AsInt64(Col(account, "banned_until"));
    if (until == 0 || until > now()) return Error("user banned");
  }
  return {};
}

enum class LinkOutcome { kLinked, kAlreadyThisAccount, kSubjectTaken, kAccountHasOne, kNoAccount };

// Binds (provider, subject) to the account in one transaction that holds the account's row, so
// two binds for one account cannot both pass the one-identity-per-provider check.
Result<LinkOutcome> linkIdentity(Database& db, const std::string& provider,
                                 const std::string& subject, int64_t user_id) {
  // Refusals travel in outcome with an empty Error, which lets callers tell them from database
  // failures. It starts as kLinked and so is right only if the insert is reached and succeeds.
  LinkOutcome outcome = LinkOutcome::kLinked;
  Error err = db.WithTx([&](Tx& tx) -> Error {
    auto account = tx.GetRowPrepared("SELECT id FROM nb_users WHERE id = ? LIMIT 1 FOR UPDATE", {user_id});
    if (!account) return account.error();
    if (!*account) {
      outcome = LinkOutcome::kNoAccount;
      return {};
    }
    auto owner = tx.GetRowPrepared(
        "SELECT user_id, subject FROM nb_oauth_identities WHERE provider = ? AND subject = ? "
        "LIMIT 1",
        {provider, subject});
    if (!owner) return owner.error();
    if (*owner) {
      // Another subject that differs only in trailing blanks still holds the unique key.
      const bool mine =
          sameSubject(**owner, subject) && AsInt64(Col(**owner, "user_id")) == user_id;
      // If "abc" is asked for, a row "abc" of this account is already linked, while a row "abc" of
      // another account or a row "abc " of any account means taken.
      outcome = mine ? LinkOutcome::kAlreadyThisAccount : LinkOutcome::kSubjectTaken;
      return {};
    }
    // Comes after the owner check so that linking the same identity twice reports
    // kAlreadyThisAccount and not kAccountHasOne.
    auto existing = tx.GetOnePrepared(
        "SELECT id FROM nb_oauth_identities WHERE user_id = ? AND provider = ? LIMIT 1",
        {user_id, provider});
    if (!existing) return existing.error();
    if (!existing->is_null()) {
      outcome = LinkOutcome::kAccountHasOne;
      return {};
    }
    // Two accounts binding the same subject at once lock different user rows and can both get
    // here. The unique key then refuses the second insert, which comes back as an error.
    auto inserted = tx.InsertPrepared(
        "INSERT INTO nb_oauth_identities (provider, subject, user_id, created_at) "
        "VALUES (?, ?, ?, ?)",
        {provider, subject, user_id, now()});
    return errorOf(inserted);
  });
  if (err) return err;
  return outcome;
}

// The one active account whose stored e-mail (trimmed, any letter case) is this one.
Result<int64_t> activeAccountWithEmail(Database& db, const std::string& email) {
  auto found = db.GetOnePrepared(
      "SELECT id FROM nb_users WHERE status = 1 AND email <> '' AND LOWER(TRIM(email)) = ? "
      "ORDER BY id LIMIT 1",
      {toLowerUnicode(email)});
  if (!found) return found.error();
  // Zero stands for no such account, so callers test for an id above zero.
  return found->is_null() ? int64_t{0} : AsInt64(*found);
}

// True when some member has the e-mail, or the read fails.
bool emailInUse(Database& db, const std::string& email) {
  // Unlike activeAccountWithEmail this has no status condition: the address of a disabled or
  // banned member counts as used too.
  auto found = db.GetOnePrepared(
      "SELECT id FROM nb_users WHERE email <> '' AND LOWER(TRIM(email)) = ? LIMIT 1",
      {toLowerUnicode(email)});
  // After a failed read the new account goes without an e-mail, which is preferred to storing an
  // address twice.
  return !found || !found->is_null();
}

// The provider's e-mail when a new account may keep it: a valid address no member has.
std::string emailForNewAccount(Database& db, const std::string& email) {
  const std::string trimmed = trimSpace(email);
  if (trimmed.empty() || !validEmail(trimmed) || emailInUse(db, trimmed)) return "";
  return trimmed;
}

// Creation and later syncs both derive the name here, so they arrive at the same wish from the
// same claims.
std::string displayNameFromClaims(const oauthUserClaims& claims) {
  return oauthPickDisplayName(claims.NicknameHint, claims.PreferredUsername, claims.Email);
}

// After a sign-in of an existing account: sync the names, then the current user name.
OAuthAccount signInExisting(App& app, Database& db, const oauthUserClaims& claims, int64_t id,
                            std::string username) {
  // A failed sync does not stop the sign-in; it is logged in debug mode only.
  Error synced = oauthSyncProfileFromIdP(app, id, claims.PreferredUsername,
                                         displayNameFromClaims(claims));
  if (synced && app.Cfg && app.Cfg->App.Debug()) {
    logf("[oauth] sync profile uid={}: {}", id, synced.message());
  }
  // The sync may just have renamed the account, and the session is issued with the name returned
  // here. If this read finds nothing, the name passed in is kept.
  auto current =
      db.GetOnePrepared("SELECT username FROM nb_users WHERE id = ? AND status = 1", {id});
  if (current && !current->is_null()) username = AsString(*current);
  return OAuthAccount{id, username};
}

// An extra after the account is committed: a missing board or a failed insert is ignored and does
// not undo the registration.
void subscribeToLounge(Database& db, int64_t user_id) {
  auto board = db.GetOnePrepared("SELECT id FROM nb_boards WHERE slug = 'lounge' LIMIT 1");
  if (!board || board->is_null()) return;
  (void)db.InsertPrepared(
      "INSERT INTO nb_subscriptions (user_id, board_id, created_at) VALUES (?, ?, ?)",
      {user_id, AsInt64(*board), now()});
  noteSubscriptionsChanged(user_id);
}

// A display name the provider gave that the display-name rules refuse (line breaks, too
// short) gives way to the user name.
std::string acceptableDisplayName(const std::string& wish, const std::string& username) {
  // validateDisplayName returns the fault, so an empty result means the name is accepted.
  return validateDisplayName(wish).empty() ? wish : autoDisplayName(username);
}

// The new account's names are picked and written under the name lock, from the stored keys;
// the keys still missing after an upgrade are worked out before it.
Result<OAuthAccount> createAccount(App& app, Database& db, const OAuth2Config& cfg,
                                   const oauthUserClaims& claims, const std::string& client_ip) {
  if (!keyMembersWithoutKeys(NameField::kUsername) ||
      !keyMembersWithoutKeys(NameField::kDisplayName)) {
    return Error("look-alike keys are still being filled; the sign-in may be tried again");
  }
  // The account gets the hash of a generated password, and the insert sets password_set to 0,
  // which noPasswordWayIn reads later. Bcrypt is slow by design, so the hashing is done before the
  // name lock is taken.
  Result<std::string> placeholder = oauthPlaceholderPassword();
  if (!placeholder) return placeholder.error();
  Result<std::string> hash = crypto::bcryptHash(*placeholder);
  if (!hash) return hash.error();
  const std::string email = emailForNewAccount(db, claims.Email);
  const int64_t gid = defaultRegisterGID(app);
  const std::string ip = trimSpace(client_ip);

  // Held until the function returns. Letting go between picking the names and inserting them would
  // allow another writer to take the same name.
  NameWriteLock names_lock;
  if (!names_lock.held()) return Error("names busy; the sign-in may be tried again");
  Result<std::string> username =
      oauthEnsureUsername(oauthPickUsername(claims.PreferredUsername, claims.Email));
  if (!username) return username.error();
  const std::string display_name = allocateUniqueDisplayName(
      acceptableDisplayName(displayNameFromClaims(claims), *username), 0);
  const std::string profile_slug = allocateUniqueProfileSlug("", 0);
  int64_t new_id = 0;
  // The user row and its identity share one transaction, so a refused identity insert, for
  // instance when a parallel first sign-in with the same subject won, does not leave an account
  // without its link.
  Error err = db.WithTx([&](Tx& tx) -> Error {
    const int64_t at = now();
    auto id = tx.InsertPrepared(
        "INSERT INTO nb_users (username, email, password, display_name, profile_slug, avatar, "
        "gid, birth_year, conduct_ok, status, reg_ip, last_login_ip, last_login_at, created_at, "
        "password_set, username_skeleton, display_name_skeleton) "
        "VALUES (?, ?, ?, ?, ?, '', ?, 0, 1, 1, ?, ?, ?, ?, 0, ?, ?)",
        {*username, email, *hash, display_name, profile_slug, gid, ip, ip, at, at,
         nameSkeleton(*username), nameSkeleton(display_name)});
    if (!id) return id.error();
    // The identity row needs a real user id, so an insert that reports none is treated as a
    // failure.
    if (*id <= 0) return Error("lastInsertId");
    auto identity = tx.InsertPrepared(
        "INSERT INTO nb_oauth_identities (provider, subject, user_id, created_at) "
        "VALUES (?, ?, ?, ?)",
        {providerName(cfg), claims.Sub, *id, at});
    if (!identity) return identity.error();
    new_id = *id;
    return {};
  });
  if (err) return err;
  subscribeToLounge(db, new_id);
  return OAuthAccount{new_id, *username};
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
  return toLowerUnicode(a) == toLowerUnicode(b);
}

// The site administrator's community account keeps its name: the console sign-in and the
// administrator checks rely on it.
bool usernameProtected(App& app, Database& db, const Row& account, int64_t user_id) {
  if (communityUserIsAdmin(app, account)) return true;
  auto console_row =
      db.GetOnePrepared("SELECT id FROM nb_admins WHERE user_id = ? LIMIT 1", {user_id});
  // A failed read counts as protected: skipping a rename does no harm, while renaming an
  // administrator's account could.
  return !console_row || !console_row->is_null();
}

// True when no other account has the user name (a failed read counts as taken).
bool usernameFreeFor(Database& db, const std::string& name, int64_t user_id) {
  auto found = db.GetOnePrepared("SELECT id FROM nb_users WHERE username = ? AND id <> ? LIMIT 1",
                                 {name, user_id});
  return found && found->is_null();
}

// A provider's name of either kind is checked like a member's own: the cheap refusals first,
// the look-alike keys worked out outside the name lock, then checked again and written (with
// its key) under it. A name that cannot be taken now is simply not taken.
bool lookalikeFreeBeforeLock(NameField field, const std::string& name, int64_t user_id) {
  return lookalikeNameFault(field, name, user_id) == LookalikeFault::kNone;
}

Error syncDisplayName(Database& db, int64_t user_id, const std::string& current_name,
                      const std::string& current_username, const std::string& given) {
  // Cut first and normalized after, and compared below with the stored name in the same form, so
  // that a mere difference in form does not cause a write at each sign-in.
  const std::string wish = normalizeDisplayName(oauthTruncateUTF8(given, kDisplayNameChars));
  if (wish.empty() || wish == normalizeDisplayName(current_name)) return {};
  // Only an empty name or one equal to the user name is replaced. User "kite7" shown as "kite7"
  // may become "Kite Seven"; from then on the two differ, and later changes at the provider are
  // not followed.
  if (!current_name.empty() && current_name != current_username) return {};  // chosen by the member
  if (!validateDisplayName(wish).empty() || displayNameTaken(wish, user_id)) return {};
  if (!lookalikeFreeBeforeLock(NameField::kDisplayName, wish, user_id)) return {};
  NameWriteLock names_lock;
  // Someone may have taken the name between the first checks and the lock, so they are repeated.
  // This time the look-alike check goes by the stored keys, which keeps the time under the lock
  // short.
  if (!names_lock.held() || displayNameTaken(wish, user_id) ||
      storedLookalikeFault(NameField::kDisplayName, wish, user_id) != LookalikeFault::kNone) {
    return {};
  }
  // The name and its key change in one statement; a key left from the old name would make later
  // look-alike checks compare against the wrong name.
  auto updated = db.UpdatePrepared(
      "UPDATE nb_users SET display_name = ?, display_name_skeleton = ? WHERE id = ?",
      {wish, nameSkeleton(wish), user_id});
  // Runs after the update, since names forgotten earlier could be cached again from the old row.
  forgetMemberNames(user_id);
  return errorOf(updated);
}

Error syncUsername(App& app, Database& db, const Row& account, int64_t user_id,
                   const std::string& current_username, const std::string& preferred) {
  const std::string wish = oauthSanitizeUsername(trimSpace(preferred));
  // The length is counted in bytes after sanitizing, so a name that loses most of its characters
  // there is dropped here.
  if (wish.size() < 3 || wish == current_username || !validUsername(wish)) return {};
  // The administrator's name is refused in any letter case, even when no member holds it.
  if (sameNameIgnoringCase(wish, adminUsername(app))) return {};
  if (usernameProtected(app, db, account, user_id)) return {};
  if (!usernameFreeFor(db, wish, user_id)) return {};
  if (!lookalikeFreeBeforeLock(NameField::kUsername, wish, user_id)) return {};
  // The same pattern as in syncDisplayName: lock, repeat the checks, then write the name with its
  // key. Failing any of them is no error, and the account keeps its user name.
  NameWriteLock names_lock;
  if (!names_lock.held() || !usernameFreeFor(db, wish, user_id) ||
      storedLookalikeFault(NameField::kUsername, wish, user_id) != LookalikeFault::kNone) {
    return {};
  }
  auto updated =
      db.UpdatePrepared("UPDATE nb_users SET username = ?, username_skeleton = ? WHERE id = ?",
                        {wish, nameSkeleton(wish), user_id});
  forgetMemberNames(user_id);
  return errorOf(updated);
}

}  // namespace

Result<OAuthAccount> oauthFindOrCreateUser(App& app, const OAuth2Config& cfg,
                                           const oauthUserClaims& claims,
                                           const std::string& client_ip) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("db nil");
  if (claims.Sub.empty()) return Error("claims nil");
  const std::string provider = providerName(cfg);

  auto linked = linkedAccount(*db, provider, claims.Sub);
  if (!linked) return linked.error();
  if (*linked) {
    const Row& account = **linked;
    // A disabled or banned account ends the sign-in here; going on would reach the e-mail route or
    // create a second account.
    if (Error refused = accountMaySignIn(account)) return refused;
    return signInExisting(app, *db, claims, AsInt64(Col(account, "id")),
                          AsString(Col(account, "username")));
  }

  // All three are required. With an unverified address, a person could enter a member's account
  // just by stating that member's e-mail at the provider.
  if (cfg.TrustEmailLink && claims.EmailVerified && !claims.Email.empty()) {
    auto by_email = activeAccountWithEmail(*db, trimSpace(claims.Email));
    if (!by_email) return by_email.error();
    if (*by_email > 0) {
      auto outcome = linkIdentity(*db, provider, claims.Sub, *by_email);
      if (!outcome) return outcome.error();
      if (*outcome == LinkOutcome::kAccountHasOne) {
        return Error("the account with this e-mail is linked to another identity");
      }
      // Reached when the account vanished or the subject was bound elsewhere since the lookups
      // above. kAlreadyThisAccount is fine: a parallel sign-in made the same link first.
      if (*outcome != LinkOutcome::kLinked && *outcome != LinkOutcome::kAlreadyThisAccount) {
        return Error("identity could not be linked by e-mail");
      }
      auto username = db->GetOnePrepared("SELECT username FROM nb_users WHERE id = ?", {*by_email});
      return signInExisting(app, *db, claims, *by_email,
                            username ? AsString(*username) : std::string());
    }
  }
  return createAccount(app, *db, cfg, claims, client_ip);
}

// Returns an empty string on success, otherwise a code that oauthLinkErrMessage turns into text.
// Linking an identity the account already has counts as success, so repeating it is harmless.
std::string oauthLinkForUser(const OAuth2Config& cfg, int64_t user_id,
                             const oauthUserClaims& claims) {
  std::shared_ptr<Database> db = DB();
  if (user_id <= 0 || trimSpace(claims.Sub).empty() || !db) return "oauth_failed";
  auto outcome = linkIdentity(*db, providerName(cfg), claims.Sub, user_id);
  if (!outcome) {
    logf("[oauth] link uid={}: {}", user_id, outcome.error().message());
    return "oauth_failed";
  }
  switch (*outcome) {
    case LinkOutcome::kLinked:
    case LinkOutcome::kAlreadyThisAccount:
      return "";
    case LinkOutcome::kSubjectTaken:
      return "oauth_subject_taken";
    case LinkOutcome::kAccountHasOne:
      return "oauth_already_linked";
    case LinkOutcome::kNoAccount:
      break;
  }
  return "oauth_failed";
}

// The three keys are set up front, so each early return still gives a complete object. A failed
// read shows as not linked.
Value oauthStatusForUser(App& app, int64_t user_id) {
  Value status = {{"linked", false}, {"provider", ""}, {"ready", false}};
  const std::optional<OAuth2Config> ready =
      app.Cfg ? config::OAuth2Ready(*app.Cfg) : std::nullopt;
  status["ready"] = ready.has_value();
  if (!ready || user_id <= 0) return status;
  const std::string provider = providerName(*ready);
  status["provider"] = provider;
  std::shared_ptr<Database> db = DB();
  if (!db) return status;
  auto row = db->GetOnePrepared(
      "SELECT id FROM nb_oauth_identities WHERE user_id = ? AND provider = ? LIMIT 1",
      {user_id, provider});
  status["linked"] = row && !row->is_null();
  return status;
}

// Counts links of all providers, not just the configured one. Failure is an error and not a zero;
// unlinkWouldLockOut chooses to read it as no links, which sends it on to its stricter checks.
Result<int64_t> countUserOAuthLinks(int64_t user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("db nil");
  auto count =
      db->GetOnePrepared("SELECT COUNT(*) FROM nb_oauth_identities WHERE user_id = ?", {user_id});
  if (!count) return count.error();
  return AsInt64(*count);
}

Error oauthSyncProfileFromIdP(App& app, int64_t user_id, const std::string& preferred_username,
                              const std::string& display_name) {
  std::shared_ptr<Database> db = DB();
  if (!db || user_id <= 0) return {};
  auto account = db->GetRowPrepared(
      "SELECT username, display_name, gid, status FROM nb_users WHERE id = ? AND status = 1",
      {user_id});
  if (!account) return account.error();
  if (!*account) return {};
  const std::string username = trimSpace(AsString(Col(**account, "username")));
  const std::string current_name = trimSpace(AsString(Col(**account, "display_name")));
  // The display name is compared with the user name as read before any rename, because that
  // equality marks a name the member did not choose. An error here also skips the user name.
  if (Error err = syncDisplayName(*db, user_id, current_name, username, display_name)) return err;
  return syncUsername(app, *db, **account, user_id, username, preferred_username);
}

}  // namespace nb
