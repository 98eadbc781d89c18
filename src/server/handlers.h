#pragma once
// Every handler the dispatch tables name: the built areas' own headers, and the handlers the
// server itself defines.
#include "accounts/oauth/oauth.h"
#include "admin/branding/branding.h"  // ServeFavicon, serveSiteLogo, routeAdminFaviconAPI
#include "admin/console/console.h"  // pageAdmin, routeAdminAPI, apiAdminBootstrap
#include "attach/api/attach_api.h"  // routeAttachAPI, ServeAttach, ServeDownload
#include "community/member/member.h"
#include "community/moderation/moderation.h"
#include "core/app/app.h"
#include "distribution/dist.h"  // routeDistAPI
#include "install/install.h"  // routeInstall, routeInstallAPI, ServeInstallRestartRequired
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "posts/deletion/deletion.h"
#include "posts/editor/editor.h"
#include "posts/insights/insights.h"  // apiPostQualityCheck
#include "posts/profile/profile.h"
#include "posts/reactions/reactions.h"
#include "posts/stickies/stickies.h"
#include "posts/write/post_write.h"
#include "site/ads/ads.h"  // handleAdRedirect
#include "site/browse/browse.h"
#include "site/feeds/feeds.h"
#include "site/seo/seo.h"
#include "site/thread/thread.h"

namespace nb {

using http::Request;
using http::Response;

#define NB_HANDLER(name) void name(App& app, Request& req, Response& res)

// Public site and presentation
NB_HANDLER(routePages);

#undef NB_HANDLER

// The dispatcher: security headers, path guards, then the installed or install-mode table.
void ServeHTTP(App& app, Request& req, Response& res);
// True for requests whose answer needs no database or outside call (static folders, refused
// paths, install-mode pages): the server answers those on its I/O threads.
bool AnswersWithoutWaiting(const Request& req);
void routeAPI(App& app, Request& req, Response& res);

// Shared answers of the dispatcher.
void answerForbidden(Response& res);
void answerAPINotFound(Request& req, Response& res);
void answerPlainNotFound(Response& res);

// How a request that found the database unavailable is answered (see outage.cpp).
enum class OutageAnswer { kJSON, kPage, kPlain };
void answerDatabaseOutage(App& app, const Request& req, Response& res, OutageAnswer kind);

}  // namespace nb
