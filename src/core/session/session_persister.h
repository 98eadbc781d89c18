#pragma once
// Where sessions outlive the process: the table nb_sessions. The store works from memory alone
// when the back end answers ErrSessionMemoryOnly.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/session.h"
#include "platform/base/error.h"

namespace nb {

// Every operation takes the session id itself; a back end that keeps it stores only a digest.
class SessionPersister {
 public:
  virtual ~SessionPersister() = default;
  virtual Error Delete(const std::string& session_id) = 0;
  // nullopt when there is no live row of that id and kind.
  virtual Result<std::optional<Session>> Load(const std::string& session_id,
                                              std::string_view kind) = 0;
  virtual Error Revoke(std::string_view kind, int64_t user_id) = 0;
  virtual Error Save(const Session& session, const std::string& client_ip,
                     const std::string& user_agent) = 0;
  virtual Error Touch(const std::string& session_id, int64_t last_seen) = 0;
};

// "session memory only": the back end cannot use the database.
Error ErrSessionMemoryOnly();

// The back end over nb_sessions. It holds no state: each call uses the current DB().
std::shared_ptr<SessionPersister> dbSessionPersister();

// Creates nb_sessions once for each database handle; false without a database or when the
// statement fails (the next call tries again).
bool EnsureSessionsTable();

// The value of the token column for a session id: its SHA-256 in hexadecimal.
std::string sessionTokenDigest(std::string_view session_id);

}  // namespace nb
