#pragma once
// Provider identities and local accounts: which account a sign-in lands in, binding an
// identity to a signed-in account, and carrying later changes of the provider's names over.
#include <cstdint>
#include <string>

#include "accounts/oauth/provider.h"
#include "core/app/app.h"
#include "core/config/config.h"
#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb {

struct OAuthAccount {
  int64_t id = 0;
  std::string username;
};

// The account the identity signs into: the one linked to it; else, when the block trusts
// e-mail links and the provider vouches for the e-mail, the one active account with that
// e-mail (when it has no identity of this provider yet); else a new account, made together
// with its identity row in one transaction. The new account keeps the provider's e-mail only
// when it is a valid address no other member has. Errors end the sign-in.
Result<OAuthAccount> oauthFindOrCreateUser(App& app, const OAuth2Config& cfg,
                                           const oauthUserClaims& claims,
                                           const std::string& client_ip);

// Binds the identity to the account: "" on success (also when it already is bound to it),
// else "oauth_subject_taken", "oauth_already_linked" or "oauth_failed".
std::string oauthLinkForUser(const OAuth2Config& cfg, int64_t user_id,
                             const oauthUserClaims& claims);

// {linked, provider, ready} of the account.
Value oauthStatusForUser(App& app, int64_t user_id);

// Identity rows of the account over all providers.
Result<int64_t> countUserOAuthLinks(int64_t user_id);

// Takes the provider's display name over when the member never chose one, and its user name
// when it is valid and free. The community administrator's user name is never changed.
Error oauthSyncProfileFromIdP(App& app, int64_t user_id, const std::string& preferred_username,
                              const std::string& display_name);

}  // namespace nb
