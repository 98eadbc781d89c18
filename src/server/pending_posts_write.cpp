// Placeholders of handlers being built; each answers exactly as an unknown path does.
#include "server/handlers.h"

namespace nb {

void apiCreatePost(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiUpdatePost(App&, Request& req, Response& res) { answerAPINotFound(req, res); }
void apiComment(App&, Request& req, Response& res) { answerAPINotFound(req, res); }

}  // namespace nb
