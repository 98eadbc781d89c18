// Handlers whose areas are not built yet. Each answers exactly as an unknown path does, so
// nothing claims success for work it did not do.
#include "server/handlers.h"

namespace nb {

#define NB_PENDING_API(name) \
  void name(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

NB_PENDING_API(apiPostQualityCheck)

#undef NB_PENDING_API

}  // namespace nb
