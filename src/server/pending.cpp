// Handlers whose areas are not built yet. Each answers exactly as an unknown path does, so
// nothing claims success for work it did not do.
#include "server/handlers.h"

namespace nb {

#define NB_PENDING_API(name) \
  void name(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
#define NB_PENDING_PAGE(name) \
  void name(App&, Request&, Response& res) { answerPlainNotFound(res); }

NB_PENDING_PAGE(serveSiteLogo)
NB_PENDING_PAGE(ServeFavicon)
NB_PENDING_PAGE(handleAdRedirect)
NB_PENDING_PAGE(handleOAuthStart)
NB_PENDING_PAGE(handleOAuthCallback)

NB_PENDING_API(routeAdminFaviconAPI)
NB_PENDING_API(handleAPIUserOAuthStatus)
NB_PENDING_API(handleAPIUserOAuthUnlink)
NB_PENDING_API(apiPostQualityCheck)
NB_PENDING_API(routeAdminAPI)
NB_PENDING_API(apiAdminBootstrap)
NB_PENDING_API(routeDistAPI)

#undef NB_PENDING_API
#undef NB_PENDING_PAGE

}  // namespace nb
