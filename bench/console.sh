#!/usr/bin/env bash
# The console on a large site: builds the release nimbora, starts a private MariaDB on loopback
# with a 256 MB buffer pool, fills it with bench/seed (POSTS posts, COMMENTS comments, MEMBERS
# members), signs an operator in through a session written into the database and, twice (the
# first start, when the image counts are filled and the site totals counted in the background,
# then a start with both done), restarts MariaDB so that its pool is cold, starts nimbora and
# prints the status and time of each console page, then the same pages again.
#   bench/console.sh                                  200,000 posts, 1,000,000 comments, 300,000 members
#   POSTS=20000 COMMENTS=100000 MEMBERS=30000 bench/console.sh
#   NIMBORA_BIN=build/test/nimbora bench/console.sh   uses an executable already built
#   KEEP=1 bench/console.sh                           leaves the database folder in place
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
POSTS="${POSTS:-200000}"
COMMENTS="${COMMENTS:-1000000}"
MEMBERS="${MEMBERS:-300000}"
PAGES=(/admin /admin/stats /admin/posts "/admin/posts?q=river" "/admin/posts?page=3000"
  /admin/users "/admin/users?q=user12345" "/admin/users?page=5000")

NIMBORA="${NIMBORA_BIN:-$BUILD/nimbora}"
if [ -z "${NIMBORA_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
    -DNIMBORA_TESTS=OFF >/dev/null
  ninja -C "$BUILD" -j"${NIMBORA_JOBS:-4}" nimbora >/dev/null
fi
NIMBORA="$(cd "$(dirname "$NIMBORA")" && pwd)/$(basename "$NIMBORA")"

source "$ROOT/scripts/mariadb.sh"
WORK="$(mktemp -d /tmp/nimbora-console.XXXXXX)"
DATADIR="$WORK/db"
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  mariadb_stop "$DATADIR"
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
  return 0
}
trap cleanup EXIT

DB_PORT="$(mariadb_free_port)"
PORT="$(mariadb_free_port)"
sql() { mariadb_sql "$DATADIR" "$@"; }
restart_db() {
  mariadb_stop "$DATADIR"
  while [ -f "$DATADIR/mysqld.pid" ]; do sleep 0.2; done
  mariadb_start "$DATADIR" "$DB_PORT" >/dev/null
}

mariadb_start "$DATADIR" "$DB_PORT" >/dev/null
sql -e "CREATE USER IF NOT EXISTS 'nimbora'@'127.0.0.1' IDENTIFIED BY 'bench';
  GRANT ALL PRIVILEGES ON *.* TO 'nimbora'@'127.0.0.1';
  CREATE DATABASE nimbora CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
sql nimbora <"$ROOT/install/database.sql"
seed_start=$(date +%s)
"$ROOT/bench/seed" --posts "$POSTS" --comments "$COMMENTS" --members "$MEMBERS" | sql nimbora >/dev/null
echo "seeded $POSTS posts, $COMMENTS comments and $MEMBERS members in $(( $(date +%s) - seed_start )) s"
# The seed writes the image counts; the first start fills them again as after an upgrade.
token="bench$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
sql nimbora -e "UPDATE nb_users SET gid = 1 WHERE id = 1;
  INSERT INTO nb_admins (id, username, user_id, role, status, created_at)
    VALUES (1, 'user00001', 1, 'super', 1, UNIX_TIMESTAMP());
  INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at, created_at, last_seen)
    VALUES ('admin', 1, SHA2('$token', 256), 'benchcsrf', 'user00001', UNIX_TIMESTAMP() + 86400,
      UNIX_TIMESTAMP(), UNIX_TIMESTAMP())"

SITE="$WORK/site"
mkdir -p "$SITE/cache"
for item in template static language install migrations; do
  if [ -e "$ROOT/$item" ]; then ln -s "$ROOT/$item" "$SITE/$item"; fi
done
cat >"$SITE/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $PORT, "trusted_proxies": ["127.0.0.1"]},
 "database": {"host": "127.0.0.1", "port": "$DB_PORT", "user": "nimbora", "password": "bench",
   "database": "nimbora", "charset": "utf8mb4", "prefix": "nb_", "max_open_conns": 32,
   "max_idle_conns": 5},
 "admin": {"username": "user00001"},
 "app": {"name": "nimbora", "debug": false, "secret": "bench-secret-bench-secret", "cookie_secure": false}}
JSON
touch "$SITE/cache/install.lock"

run() {
  local label="$1"
  restart_db
  local started; started=$(date +%s.%N)
  (cd "$SITE" && exec "$NIMBORA" config.json >>"$WORK/server.log" 2>&1) &
  SERVER_PID=$!
  for _ in $(seq 1 600); do
    curl -fsS -o /dev/null "http://127.0.0.1:$PORT/api/v1/session" 2>/dev/null && break
    sleep 0.1
  done
  echo "$label: listening $(echo "$(date +%s.%N) - $started" | bc) s after the start"
  for round in 1 2; do
    for page in "${PAGES[@]}"; do
      curl -s -o "$WORK/page.html" -w "  $round %{http_code} %{time_total} s  $page" \
        -H "Cookie: nb_admin_sid=$token" "http://127.0.0.1:$PORT$page"
      grep -o 'data-[a-z-]*total[a-z-]*>[^<]*\|data-totals-age>[^<]*' "$WORK/page.html" | head -1 | sed 's/^/  /' || echo
    done
  done
  for _ in $(seq 1 300); do
    [ "$(sql -N nimbora -e "SELECT (SELECT COUNT(*) FROM nb_site_totals) > 0 AND
      (SELECT v FROM nb_settings WHERE k = 'post_image_count_bf_v1') = '1'")" = 1 ] && break
    sleep 1
  done
  echo "$label: image counts and site totals done $(echo "$(date +%s.%N) - $started" | bc) s after the start"
  kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}

echo "console bench ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)), buffer pool 256 MB"
run "first start"
run "next start"
grep -i "image counts\|site totals" "$WORK/server.log" || true
