// Placeholders of handlers being built; each answers exactly as an unknown path does.
#include "server/handlers.h"

namespace nb {

void apiModAction(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiModStickies(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

}  // namespace nb
