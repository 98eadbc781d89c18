/*
 * Creates the session table on first need and remembers the database handle it did so for, so
 * later calls with that handle return without a statement while a different handle runs it again.
 */
#include <memory>
#include <mutex>

#include "core/db/database.h"
#include "core/session/session_persister.h"
#include "platform/base/log.h"

namespace nb {
namespace {

// IF NOT EXISTS leaves a table that is already there as it is, so a column changed here does not
// reach existing databases.
constexpr const char* kCreateSessionsTable =
    "CREATE TABLE IF NOT EXISTS `nb_sessions` ("
    "`id` int NOT NULL AUTO_INCREMENT, "
    "`kind` varchar(16) NOT NULL COMMENT 'user|admin', "
    "`user_id` int NOT NULL, "
    "`token` varchar(64) NOT NULL, "
    "`csrf` varchar(64) NOT NULL DEFAULT '', "
    "`username` varchar(64) NOT NULL DEFAULT '', "
    "`expire_at` int(10) NOT NULL, "
    "`client_ip` varchar(45) NOT NULL DEFAULT '', "
    "`user_agent` varchar(255) NOT NULL DEFAULT '', "
    "`created_at` int(10) NOT NULL DEFAULT 0, "
    "`last_seen` int(10) NOT NULL DEFAULT 0, "
    "PRIMARY KEY (`id`), "
    "UNIQUE KEY `uk_token` (`token`), "
    "KEY `idx_kind_user` (`kind`, `user_id`), "
    "KEY `idx_expire_at` (`expire_at`)"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci "
    "COMMENT='前后台登录会话（持久化）'";

std::mutex ensure_mu;
// The handle the table was made for: a new handle (another database) is checked again.
std::weak_ptr<Database> ensured_for;

}  // namespace

bool EnsureSessionsTable() {
  std::lock_guard<std::mutex> lock(ensure_mu);
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  // An expired weak_ptr locks to null, which cannot equal the non-null db, even if a new handle
  // reuses the old address.
  if (ensured_for.lock() == db) return true;
  if (Error err = db->ExecSQL(kCreateSessionsTable)) {
    logf("[会话] 创建 nb_sessions 失败: {}", err.message());
    return false;
  }
  ensured_for = db;
  return true;
}

}  // namespace nb
