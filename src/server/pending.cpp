// Handlers whose areas are not built yet. Each answers exactly as an unknown path does, so
// nothing claims success for work it did not do.
#include "server/handlers.h"

namespace nb {

#define NB_PENDING_API(name) \
  void name(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
#define NB_PENDING_PAGE(name) \
  void name(App&, Request&, Response& res) { answerPlainNotFound(res); }

NB_PENDING_PAGE(ServeAttach)
NB_PENDING_PAGE(ServeDownload)
NB_PENDING_PAGE(handleOAuthStart)
NB_PENDING_PAGE(handleOAuthCallback)

NB_PENDING_API(routeAttachAPI)
NB_PENDING_API(handleAPIUserOAuthStatus)
NB_PENDING_API(handleAPIUserOAuthUnlink)
NB_PENDING_API(apiPostQualityCheck)
NB_PENDING_API(routeDistAPI)

#undef NB_PENDING_API
#undef NB_PENDING_PAGE

}  // namespace nb
