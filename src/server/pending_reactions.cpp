// Placeholders of handlers being built; each answers exactly as an unknown path does.
#include "server/handlers.h"

namespace nb {

void apiVote(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiBlock(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiReport(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiFavorite(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiSubscribe(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

}  // namespace nb
