#include "server/overload.h"

#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app/json_answer.h"
#include "core/i18n/i18n.h"
#include "core/session/session.h"
#include "core/web/client_ip.h"
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "platform/http/cookies.h"
#include "platform/http/wire_response.h"

namespace nb {
namespace {

constexpr int64_t kSpoolLogIntervalSec = 60;

bool isAPIPath(std::string_view path) { return path.rfind("/api/", 0) == 0; }

std::string holderOf(const SessionPtr& session) {
  return session->Kind + " " + std::to_string(session->UserID);
}

// The holder of a live session of `kind`, "" for none; nothing when memory does not tell and
// the database may not be asked.
std::optional<std::string> liveSessionOfKind(
    App& app, const std::vector<std::pair<std::string, std::string>>& cookies,
    std::string_view kind, bool may_block) {
  const std::string_view name = sessionCookieName(kind);
  for (const auto& [cookie, value] : cookies) {
    if (cookie != name || value.empty()) continue;
    if (may_block) {
      SessionPtr found = app.Sess.Find(value, kind);
      return found ? holderOf(found) : "";
    }
    SessionPtr session = app.Sess.Get(value);
    if (session && session->Kind == kind && sessionAlive(session.get(), now())) {
      return holderOf(session);
    }
    return std::nullopt;
  }
  return "";
}

// One line a minute at most: a full disk fails every upload, and the log must not fill it too.
bool spoolLogDue() {
  static std::atomic<int64_t> last_logged{0};
  const int64_t current = now();
  int64_t last = last_logged.load();
  return current - last >= kSpoolLogIntervalSec &&
         last_logged.compare_exchange_strong(last, current);
}

// A request refused before it reaches its route: the JSON error envelope in the request's
// language on /api/ paths, the plain text elsewhere.
http::Response refusal(const http::Request& req, int status, std::string_view key,
                       std::string_view plain) {
  http::Response res;
  if (isAPIPath(req.path)) {
    jsonErr(res, status, TLang(ResolveLanguage(req), key));
    res.status = status;
  } else {
    res = http::plainAnswer(status, std::string(plain));
  }
  return res;
}

}  // namespace

http::Response BusyAnswer(const http::Request& req) {
  // Given under overload: the language is taken from what is in memory, never the disk.
  const std::string lang = ResolveLoadedLanguage(req);
  http::Response res;
  if (isAPIPath(req.path)) {
    jsonErr(res, 503, TLang(lang, "api.server_busy"));
    res.status = 503;
  } else {
    res = http::plainAnswer(503, TLang(lang, "page.server_busy"));
  }
  res.setHeader("Retry-After", std::to_string(http::kRetryAfterSeconds));
  return res;
}

http::Response TooLargeAnswer(const http::Request& req) {
  return refusal(req, 413, "api.body_too_large", "413 request entity too large");
}

http::Response TimeoutAnswer(const http::Request& req) {
  return refusal(req, 408, "api.request_timeout", "408 request timeout");
}

http::Response BadBodyAnswer(const http::Request& req) {
  return refusal(req, 400, "api.body_unreadable", "400 bad request");
}

std::optional<std::string> LiveSessionHolder(App& app, const http::RequestHead& head,
                                             bool may_block) {
  if (!head.header) return "";
  const auto cookies = http::parseCookieHeader(head.header("Cookie"));
  if (cookies.empty()) return "";
  bool undecided = false;
  for (std::string_view kind : {kSessionKindUser, kSessionKindAdmin}) {
    const std::optional<std::string> holder = liveSessionOfKind(app, cookies, kind, may_block);
    if (holder && !holder->empty()) return holder;
    undecided = undecided || !holder;
  }
  if (undecided) return std::nullopt;
  return "";
}

std::string BodyClientOf(const http::RequestHead& head) {
  if (!head.header) return "";
  std::vector<std::string> real_ips;
  const std::string_view real_ip = head.header("X-Real-IP");
  if (!real_ip.empty()) real_ips.emplace_back(real_ip);
  return ClientIP(head.remote_addr, head.header("X-Forwarded-For"), real_ips);
}

bool answerSpoolFailure(const http::Request& req, http::Response& res) {
  if (req.spool_error.empty()) return false;
  if (spoolLogDue()) logf("upload spool: {} ({})", req.spool_error, req.path);
  if (isAPIPath(req.path)) {
    jsonErr(res, 503, TLang(ResolveLanguage(req), "api.upload_no_room"));
  } else {
    res.text(503, "503 service unavailable\n");
  }
  return true;
}

}  // namespace nb
