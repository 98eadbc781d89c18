#pragma once
// Every live session in memory, mirrored into a persister so that sessions survive a restart.
// One store serves all requests; its lock is never held during a database statement.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/session/session.h"
#include "core/session/session_persister.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

class Store {
 public:
  // Makes a session, drops the one the request's cookie of that kind named, and sets the
  // cookie. `req` may be null (no old session, no address or user agent recorded).
  SessionPtr Issue(http::Response& res, const http::Request* req, std::string_view kind,
                   int64_t user_id, const std::string& username, bool secure);

  // The live session of that kind named by the request's cookie, or null. A session already
  // in memory costs one map look-up; admin sessions record the request (at most every 30 s).
  SessionPtr FromRequest(const http::Request& req, std::string_view kind);
  // The live session of that kind under the id, or null: memory first, then the persister.
  // Records nothing of a request.
  SessionPtr Find(const std::string& session_id, std::string_view kind);

  // Removes the session from memory and from the persister.
  void Delete(const std::string& session_id);
  // Removes every session of that kind and user, in memory and in the persister.
  void RevokeUser(std::string_view kind, int64_t user_id);
  // Tells the browser to drop the kind's cookie.
  void ClearCookie(http::Response& res, std::string_view kind);

  // Plain memory look-up and insert; the persister is not involved.
  SessionPtr Get(const std::string& session_id);
  void Put(const Session& session);

  void SetPersister(std::shared_ptr<SessionPersister> persister);

  // Sessions held in memory, ended ones not yet swept included.
  size_t memorySize() const;

 private:
  std::shared_ptr<SessionPersister> persister() const;
  SessionPtr getMem(const std::string& session_id, int64_t now_sec);
  SessionPtr getMemOfKind(const std::string& session_id, std::string_view kind, int64_t now_sec);
  void putMem(SessionPtr session);
  void delMem(const std::string& session_id);
  SessionPtr loadThroughPersister(const std::string& session_id, std::string_view kind,
                                  int64_t now_sec);
  SessionPtr touchSeen(SessionPtr session, int64_t now_sec);
  void sweepLocked(int64_t now_sec);

  mutable std::mutex mu;
  std::unordered_map<std::string, SessionPtr> data;
  std::shared_ptr<SessionPersister> db;
  // Ended sessions are swept once the inserts since the last sweep reach the larger of a
  // fixed count and the number of sessions that sweep kept, so a sweep costs O(1) per insert.
  size_t inserts_since_sweep = 0;
  size_t kept_by_last_sweep = 0;
};

}  // namespace nb
