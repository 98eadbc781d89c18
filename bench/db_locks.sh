#!/usr/bin/env bash
# The site while its database is held up by another session, though healthy: builds the release
# nimbora, starts a private MariaDB on loopback, fills it with bench/seed (POSTS posts, COMMENTS
# comments), starts nimbora on it with a pool of POOL connections, writes sessions for the
# seeded members and, for each case in CASES, runs bench/db_locks (it says what each case
# holds and for how long): guests reading other pages and members writing while the database is
# held HOLD seconds. Prints, per case, the guests' and members' answers by status before, while
# and after the hold, with latency percentiles.
#   bench/db_locks.sh                              every case
#   CASES="row-lock read-lock" HOLD=20 bench/db_locks.sh
#   CASES=row-lock WRITERS=48 bench/db_locks.sh    members writing (row-lock, pool; 0: the case's)
#   NIMBORA_BIN=build/bench/nimbora bench/db_locks.sh    uses an executable already built
#   IO_TIMEOUT=15 bench/db_locks.sh                the client's read time-out (io_timeout_sec)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
POSTS="${POSTS:-20000}"
COMMENTS="${COMMENTS:-400000}"
HOLD="${HOLD:-20}"
POOL="${POOL:-32}"
GUESTS="${GUESTS:-96}"
WRITERS="${WRITERS:-0}"
CASES="${CASES:-row-lock read-lock lock-tables alter mdl pool}"

NIMBORA="${NIMBORA_BIN:-$BUILD/nimbora}"
if [ -z "${NIMBORA_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
    -DNIMBORA_TESTS=OFF >/dev/null
  ninja -C "$BUILD" -j"${NIMBORA_JOBS:-4}" nimbora >/dev/null
fi
NIMBORA="$(cd "$(dirname "$NIMBORA")" && pwd)/$(basename "$NIMBORA")"

source "$ROOT/scripts/mariadb.sh"
WORK="$(mktemp -d /tmp/nimbora-db-locks.XXXXXX)"
DATADIR="$WORK/db"
SERVER_PID=""
DB_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  if [ -n "$DB_PID" ]; then mariadb_stop "$DATADIR"; wait "$DB_PID" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
  return 0
}
trap cleanup EXIT

DB_PORT="$(mariadb_free_port)"
user_opt=()
if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
mkdir -p "$DATADIR"
mariadb-install-db --no-defaults --datadir="$DATADIR" "${user_opt[@]}" \
  --auth-root-authentication-method=normal --skip-test-db >"$WORK/install-db.log" 2>&1
"$(mariadb_bin)" --no-defaults --datadir="$DATADIR" "${user_opt[@]}" \
  --bind-address=127.0.0.1 --port="$DB_PORT" --socket="$DATADIR/mysqld.sock" \
  --pid-file="$DATADIR/mysqld.pid" --log-error="$DATADIR/error.log" --skip-name-resolve \
  --sql-mode="$NB_SQL_MODE" --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
  --innodb-buffer-pool-size=1G --innodb-flush-log-at-trx-commit=2 \
  --max-connections=500 --max-allowed-packet=64M &
DB_PID=$!
for _ in $(seq 1 150); do
  mariadb-admin --no-defaults --socket="$DATADIR/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
  sleep 0.2
done
sql() { mariadb --no-defaults --socket="$DATADIR/mysqld.sock" -uroot "$@"; }
sql -e "CREATE USER IF NOT EXISTS 'nimbora'@'127.0.0.1' IDENTIFIED BY 'bench';
  GRANT ALL PRIVILEGES ON *.* TO 'nimbora'@'127.0.0.1';
  CREATE DATABASE nimbora CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
sql nimbora <"$ROOT/install/database.sql"
seed_start=$(date +%s)
"$ROOT/bench/seed" --posts "$POSTS" --comments "$COMMENTS" | sql nimbora >/dev/null
echo "seeded $POSTS posts and $COMMENTS comments in $(( $(date +%s) - seed_start )) s"

SITE="$WORK/site"
PORT="$(mariadb_free_port)"
mkdir -p "$SITE/cache"
for item in template static language install migrations; do
  if [ -e "$ROOT/$item" ]; then ln -s "$ROOT/$item" "$SITE/$item"; fi
done
io_timeout=""
[ -n "${IO_TIMEOUT:-}" ] && io_timeout=", \"io_timeout_sec\": $IO_TIMEOUT"
cat >"$SITE/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $PORT, "trusted_proxies": ["127.0.0.1"]},
 "database": {"host": "127.0.0.1", "port": "$DB_PORT", "user": "nimbora", "password": "bench",
   "database": "nimbora", "charset": "utf8mb4", "prefix": "nb_",
   "max_open_conns": $POOL, "max_idle_conns": 5$io_timeout},
 "app": {"name": "nimbora", "debug": false, "secret": "bench-secret-bench-secret", "cookie_secure": false}}
JSON
touch "$SITE/cache/install.lock"
(cd "$SITE" && exec "$NIMBORA" config.json 2>"$WORK/server.log") &
SERVER_PID=$!
for _ in $(seq 1 300); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/latest" 2>/dev/null && break
  sleep 0.2
done
curl -fsS -o /dev/null "http://127.0.0.1:$PORT/latest" || { tail -20 "$WORK/server.log" >&2; exit 1; }

salt="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
sql nimbora -e "INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at,
  created_at, last_seen) SELECT 'user', id, SHA2(CONCAT('bw$salt', id), 256),
  LEFT(SHA2(CONCAT('cbw$salt', id), 256), 32), username, UNIX_TIMESTAMP() + 86400,
  UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE id > 7 AND status = 1"
read -r first last <<<"$(sql -N nimbora -e "SELECT MIN(id), MAX(id) FROM nb_users WHERE id > 7 AND status = 1")"
boards="$(sql -N nimbora -e "SELECT GROUP_CONCAT(id ORDER BY id) FROM nb_boards WHERE status = 1")"
posts="$(sql -N nimbora -e "SELECT MAX(id) FROM nb_posts")"

echo "database lock bench ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)), pool $POOL," \
  "$GUESTS guests, held $HOLD s${IO_TIMEOUT:+, io_timeout_sec $IO_TIMEOUT}"
for case in $CASES; do
  echo
  "$ROOT/bench/db_locks" --port "$PORT" --socket "$DATADIR/mysqld.sock" --db nimbora \
    --salt "$salt" --members "$first-$last" --boards "$boards" --posts "$posts" \
    --case "$case" --hold "$HOLD" --guests "$GUESTS" --writers "$WRITERS"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo
echo "server log: $(grep -c . "$WORK/server.log" || true) lines; the last ones:"
tail -5 "$WORK/server.log"
