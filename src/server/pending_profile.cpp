// Placeholders of handlers being built; each answers exactly as an unknown path does.
#include "server/handlers.h"

namespace nb {

void apiProfile(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiDisable(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

}  // namespace nb
