#!/usr/bin/env bash
# A guest's page while one member hammers display-name changes. Builds the release nimbora
# (or takes NIMBORA_BIN), starts a private MariaDB on loopback, seeds a small forum
# (bench/seed: POSTS posts, COMMENTS comments), starts nimbora on it and then adds MEMBERS
# members (default 20,000) without look-alike keys, as an older release leaves them while the
# start-up fill has not reached them. It prints, for the guest's /latest (wrk, CONNS
# connections, DURATION each):
#   quiet      nobody else on the site;
#   cooldown   one member sends TRIES (default 40) display-name changes at once, over and over,
#              while his last change is 2 days old: every try is refused by the 30-day wait;
#   lookalike  the same member, his wait over, sends look-alikes of another member's name:
#              every try is refused by the look-alike check (the first ones also work out the
#              missing keys, a bounded number each).
# Each line: the guest's req/s, p50 and p99, and the member's refused tries per second.
#   NIMBORA_BIN=build/test/nimbora DURATION=10s bench/name_tries.sh
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
POSTS="${POSTS:-2000}"
COMMENTS="${COMMENTS:-20000}"
MEMBERS="${MEMBERS:-20000}"
TRIES="${TRIES:-40}"
DURATION="${DURATION:-10s}"
CONNS="${CONNS:-16}"
WRK_THREADS="${WRK_THREADS:-2}"

command -v wrk >/dev/null || { echo "bench: wrk is not installed (scripts/setup.sh)" >&2; exit 1; }
NIMBORA="${NIMBORA_BIN:-$BUILD/nimbora}"
if [ -z "${NIMBORA_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
    -DNIMBORA_TESTS=OFF >/dev/null
  ninja -C "$BUILD" -j"${NIMBORA_JOBS:-3}" nimbora >/dev/null
fi
NIMBORA="$(cd "$(dirname "$NIMBORA")" && pwd)/$(basename "$NIMBORA")"

source "$ROOT/scripts/mariadb.sh"
WORK="$(mktemp -d /tmp/nimbora-names.XXXXXX)"
DATADIR="$WORK/db"
SERVER_PID=""
DB_PID=""
HAMMER_PID=""
stop_process() {
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop_process "$HAMMER_PID"
  stop_process "$SERVER_PID"
  if [ -n "$DB_PID" ]; then mariadb_stop "$DATADIR"; wait "$DB_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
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
  --innodb-buffer-pool-size=512M --innodb-flush-log-at-trx-commit=2 --max-connections=300 &
DB_PID=$!
for _ in $(seq 1 150); do
  mariadb-admin --no-defaults --socket="$DATADIR/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
  sleep 0.2
done
sql() { mariadb --no-defaults --socket="$DATADIR/mysqld.sock" -uroot "$@"; }
sql -e "CREATE USER 'nimbora'@'127.0.0.1' IDENTIFIED BY 'bench';
  GRANT ALL PRIVILEGES ON *.* TO 'nimbora'@'127.0.0.1';
  CREATE DATABASE nimbora CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
sql nimbora <"$ROOT/install/database.sql"
"$ROOT/bench/seed" --posts "$POSTS" --comments "$COMMENTS" | sql nimbora >/dev/null

PORT="$(mariadb_free_port)"
SITE="$WORK/site"
mkdir -p "$SITE/cache"
for item in template static language install migrations; do
  if [ -e "$ROOT/$item" ]; then ln -s "$ROOT/$item" "$SITE/$item"; fi
done
cat >"$SITE/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $PORT},
 "database": {"host": "127.0.0.1", "port": "$DB_PORT", "user": "nimbora", "password": "bench",
   "database": "nimbora", "charset": "utf8mb4", "prefix": "nb_",
   "max_open_conns": 32, "max_idle_conns": 5},
 "app": {"name": "nimbora", "debug": false, "secret": "bench-secret-bench-secret", "cookie_secure": false}}
JSON
touch "$SITE/cache/install.lock"
(cd "$SITE" && exec "$NIMBORA" config.json 2>"$WORK/server.log") &
SERVER_PID=$!
for _ in $(seq 1 300); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/latest" 2>/dev/null && break
  sleep 0.2
done
# The start-up fill keys the seeded members; the members added after it are left without keys.
for _ in $(seq 1 300); do
  [ "$(sql -N nimbora -e "SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL")" = 0 ] &&
    break
  sleep 0.2
done
sql nimbora -e "INSERT INTO nb_users (username, email, password, display_name, profile_slug,
  status, created_at) SELECT CONCAT('old', seq), '', 'x', CONCAT('Old Member ', seq),
  CONCAT('old', seq), 1, seq FROM seq_1_to_$MEMBERS"
sid="bench$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
csrf="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
sql nimbora -e "INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at, created_at,
  last_seen) SELECT 'user', id, SHA2('$sid', 256), '$csrf', username, UNIX_TIMESTAMP() + 86400,
  UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE id = 7;
  UPDATE nb_users SET display_name_changed_at = UNIX_TIMESTAMP() - 2 * 86400 WHERE id = 7"
echo "$(sql -N nimbora -e "SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL") members without a key"

# One member's display-name tries, TRIES at once, each a look-alike of "Old Member <n>".
cat >"$WORK/tries.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  local body = "bio=&profile_slug=bench7&_csrf=$csrf&display_name=Old+Member+l" .. (n % $MEMBERS + 1)
  return wrk.format("POST", "/api/v1/profile", {["Cookie"] = "nb_user_sid=$sid",
    ["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end
LUA
sql nimbora -e "UPDATE nb_users SET profile_slug = 'bench7' WHERE id = 7"

guest_run() {
  local report
  report="$(wrk -t"$WRK_THREADS" -c"$CONNS" -d"$DURATION" --latency "http://127.0.0.1:$PORT/latest")"
  printf '%s req/s  p50 %s  p99 %s' "$(awk '/^Requests\/sec/ {print $2}' <<<"$report")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$report")" "$(awk '$1 == "99%" {print $2}' <<<"$report")"
}
hammer_while_guest() {
  local label="$1"
  wrk -t2 -c"$TRIES" -d"$DURATION" -s "$WORK/tries.lua" "http://127.0.0.1:$PORT/" >"$WORK/tries.out" &
  HAMMER_PID=$!
  sleep 0.5
  printf '%-10s guest %s' "$label" "$(guest_run)"
  wait "$HAMMER_PID" || true
  HAMMER_PID=""
  printf '   member tries %s/s\n' "$(awk '/^Requests\/sec/ {print $2}' "$WORK/tries.out")"
}

curl -fsS -o /dev/null "http://127.0.0.1:$PORT/latest"
printf '%-10s guest %s\n' quiet "$(guest_run)"
hammer_while_guest cooldown
curl -fsS -H "Cookie: nb_user_sid=$sid" -d "bio=&profile_slug=bench7&_csrf=$csrf&display_name=Old+Member+l1" \
  "http://127.0.0.1:$PORT/api/v1/profile"; echo
sql nimbora -e "UPDATE nb_users SET display_name_changed_at = 0 WHERE id = 7"
hammer_while_guest lookalike
curl -fsS -H "Cookie: nb_user_sid=$sid" -d "bio=&profile_slug=bench7&_csrf=$csrf&display_name=Old+Member+l1" \
  "http://127.0.0.1:$PORT/api/v1/profile"; echo
echo "$(sql -N nimbora -e "SELECT COUNT(*) FROM nb_users WHERE display_name_skeleton IS NULL") members without a key at the end"
grep "look-alike keys\|error" "$WORK/server.log" | tail -5 || true
