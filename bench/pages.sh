#!/usr/bin/env bash
# Page throughput at forum scale: builds the release nimbora, starts a private MariaDB on
# loopback, fills it with bench/seed (5 boards, 2,000 members, POSTS posts, COMMENTS comments),
# starts nimbora on it and, for each public page, prints
#   - requests/s, p50 and p99 of a wrk run at CONNS connections (DURATION each),
#   - SQL statements per page and rows read per page: the server's Com_stmt_execute/Com_select
#     and Handler_read_* deltas around one request (the least of five tries, so that a
#     background task that happens to run at the same moment does not count).
#   POSTS=200000 COMMENTS=200000 bench/pages.sh
#   KEEP=1 bench/pages.sh    leaves the database folder in place and prints its path
#   NIMBORA_BIN=build/test/nimbora bench/pages.sh   uses an executable already built
#   SQL_LOG=1 KEEP=1 bench/pages.sh    logs the statements of the probe requests to queries.log
#                            in the kept folder (the server's general log)
#   ACCEPT_ENCODING=gzip bench/pages.sh   asks for compressed pages; B/answer shows what it saves
#   SIGNED_IN=1 bench/pages.sh   asks as a signed-in member (member 7, through a session written
#                            into the database): pages carry the member's header and token; a
#                            member's searches beyond the member's rate limit get the limited page
#   REUSE_DB=/tmp/nimbora-pages.X/db DB_NAME=nimbora bench/pages.sh   runs on a database folder
#                            seeded before (by KEEP=1) instead of seeding a new one
#   PAGES="thread 30,thread 300" MIXED=0 bench/pages.sh   runs only the pages named
#   WRITE_RATE=20 bench/pages.sh   every page is measured while members publish posts at that
#                            rate (bench/publishers, through sessions written into the database;
#                            the members take turns); the statement and row figures then
#                            include what a publish that lands during the probe costs
# "thread picture" is a thread whose body shows an uploaded picture its author published, and
# "picture" that picture's file as a visitor fetches it.
# app-ms and db-ms: milliseconds of CPU per request of nimbora and of MariaDB during the run.
# Then (MIXED=0 leaves it out) the home and thread pages again while 64 clients search for a
# missing word.
# The search page runs with a random X-Forwarded-For per request, which the server trusts from
# loopback: one client address is held to 30 searches a minute.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
POSTS="${POSTS:-20000}"
COMMENTS="${COMMENTS:-200000}"
DURATION="${DURATION:-10s}"
CONNS="${CONNS:-64}"
WRK_THREADS="${WRK_THREADS:-4}"

command -v wrk >/dev/null || { echo "bench: wrk is not installed (scripts/setup.sh)" >&2; exit 1; }

NIMBORA="${NIMBORA_BIN:-$BUILD/nimbora}"
if [ -z "${NIMBORA_BIN:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
    -DNIMBORA_TESTS=OFF >/dev/null
  ninja -C "$BUILD" -j"${NIMBORA_JOBS:-4}" nimbora >/dev/null
fi
NIMBORA="$(cd "$(dirname "$NIMBORA")" && pwd)/$(basename "$NIMBORA")"

source "$ROOT/scripts/mariadb.sh"
WORK="$(mktemp -d /tmp/nimbora-pages.XXXXXX)"
DATADIR="${REUSE_DB:-$WORK/db}"
DB_NAME="${DB_NAME:-nimbora}"
SERVER_PID=""
DB_PID=""
WRITER_PID=""
cleanup() {
  if [ -n "$WRITER_PID" ]; then kill "$WRITER_PID" 2>/dev/null || true; wait "$WRITER_PID" 2>/dev/null || true; fi
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  if [ -n "$DB_PID" ]; then mariadb_stop "$DATADIR"; wait "$DB_PID" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK" >&2; else rm -rf "$WORK"; fi
  return 0
}
trap cleanup EXIT

# A server of its own with a buffer pool that holds the seeded tables, as a production
# server would have.
DB_PORT="$(mariadb_free_port)"
user_opt=()
if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
if [ -z "${REUSE_DB:-}" ]; then
  mkdir -p "$DATADIR"
  mariadb-install-db --no-defaults --datadir="$DATADIR" "${user_opt[@]}" \
    --auth-root-authentication-method=normal --skip-test-db >"$WORK/install-db.log" 2>&1
fi
"$(mariadb_bin)" --no-defaults --datadir="$DATADIR" "${user_opt[@]}" \
  --bind-address=127.0.0.1 --port="$DB_PORT" --socket="$DATADIR/mysqld.sock" \
  --pid-file="$DATADIR/mysqld.pid" --log-error="$DATADIR/error.log" --skip-name-resolve \
  --sql-mode="$NB_SQL_MODE" --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
  --innodb-buffer-pool-size="${BUFFER_POOL:-2G}" --innodb-flush-log-at-trx-commit=2 \
  --max-connections=500 --max-allowed-packet=64M &
DB_PID=$!
for _ in $(seq 1 150); do
  mariadb-admin --no-defaults --socket="$DATADIR/mysqld.sock" -uroot ping >/dev/null 2>&1 && break
  sleep 0.2
done
sql() { mariadb --no-defaults --socket="$DATADIR/mysqld.sock" -uroot "$@"; }
sql -e "CREATE USER IF NOT EXISTS 'nimbora'@'127.0.0.1' IDENTIFIED BY 'bench';
  GRANT ALL PRIVILEGES ON *.* TO 'nimbora'@'127.0.0.1';"
if [ -z "${REUSE_DB:-}" ]; then
  sql -e "CREATE DATABASE $DB_NAME CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  sql "$DB_NAME" <"$ROOT/install/database.sql"
  seed_start=$(date +%s)
  "$ROOT/bench/seed" --posts "$POSTS" --comments "$COMMENTS" | sql "$DB_NAME" >/dev/null
  echo "seeded $POSTS posts and $COMMENTS comments in $(( $(date +%s) - seed_start )) s"
fi
POSTS="$(sql -N "$DB_NAME" -e "SELECT COUNT(*) FROM nb_posts")"
COMMENTS="$(sql -N "$DB_NAME" -e "SELECT COUNT(*) FROM nb_comments")"

SITE="$WORK/site"
mkdir -p "$SITE/cache"
for item in template static language install migrations; do
  [ -e "$ROOT/$item" ] && ln -s "$ROOT/$item" "$SITE/$item"
done
PORT="$(mariadb_free_port)"
cat >"$SITE/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $PORT, "trusted_proxies": ["127.0.0.1"]},
 "database": {"host": "127.0.0.1", "port": "$DB_PORT", "user": "nimbora", "password": "bench",
   "database": "$DB_NAME", "charset": "utf8mb4", "prefix": "nb_",
   "max_open_conns": 32, "max_idle_conns": 5},
 "app": {"name": "nimbora", "debug": false, "secret": "bench-secret-bench-secret", "cookie_secure": false}}
JSON
touch "$SITE/cache/install.lock"
# The file of the seeded upload that post 4 shows: a real picture, 64 by 64.
PICTURE=2024/06/01/0123456789abcdef0123456789abcdef.png  # as bench/seed names it
mkdir -p "$SITE/filestore/attachments/$(dirname "$PICTURE")"
python3 - "$SITE/filestore/attachments/$PICTURE" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes(v for x in range(64) for v in (x * 4, y * 4, 160)) for y in range(64))
with open(sys.argv[1], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0)) +
              chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
(cd "$SITE" && exec "$NIMBORA" config.json 2>"$WORK/server.log") &
SERVER_PID=$!
for _ in $(seq 1 300); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/latest" 2>/dev/null && break
  sleep 0.2
done
curl -fsS -o /dev/null "http://127.0.0.1:$PORT/latest" || { tail -20 "$WORK/server.log" >&2; exit 1; }

# The headers given with -H (encoding, cookie) go along with each random address.
cat >"$WORK/xff.lua" <<'LUA'
request = function()
  local ip = math.random(1, 223) .. "." .. math.random(0, 255) .. "." .. math.random(0, 255) .. "." .. math.random(1, 254)
  local headers = {}
  for name, value in pairs(wrk.headers) do headers[name] = value end
  headers["X-Forwarded-For"] = ip
  return wrk.format(nil, nil, headers)
end
LUA

COOKIE_ARGS=()
if [ "${SIGNED_IN:-0}" = 1 ]; then
  sid="bench$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  csrf="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  sql "$DB_NAME" -e "INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at,
    created_at, last_seen) SELECT 'user', id, SHA2('$sid', 256), '$csrf', username,
    UNIX_TIMESTAMP() + 86400, UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE id = 7"
  COOKIE_ARGS=(-H "Cookie: nb_user_sid=$sid")
  curl -fsS "${COOKIE_ARGS[@]}" "http://127.0.0.1:$PORT/latest" | grep 'name="csrf-token" content="[^"]' >/dev/null ||
    { echo "bench: the member session is not taken" >&2; exit 1; }
fi

status_sum() {
  sql -N -e "SHOW GLOBAL STATUS WHERE Variable_name IN ($1)" | awk '{s += $2} END {print s + 0}'
}
STMT_VARS="'Com_stmt_execute','Com_select','Com_insert','Com_update','Com_delete','Com_set_option'"
READ_VARS="'Handler_read_first','Handler_read_key','Handler_read_last','Handler_read_next','Handler_read_prev','Handler_read_rnd','Handler_read_rnd_next'"

# What the two status queries add on their own, measured on a quiet server before the runs.
status_overhead() {
  local s0 r0 s1 r1 best_s="" best_r="" try
  for try in 1 2 3 4 5; do
    s0=$(status_sum "$STMT_VARS"); r0=$(status_sum "$READ_VARS")
    s1=$(status_sum "$STMT_VARS"); r1=$(status_sum "$READ_VARS")
    if [ -z "$best_s" ] || [ $((s1 - s0)) -lt "$best_s" ]; then best_s=$((s1 - s0)); fi
    if [ -z "$best_r" ] || [ $((r1 - r0)) -lt "$best_r" ]; then best_r=$((r1 - r0)); fi
  done
  echo "$best_s $best_r"
}

# Statements and rows read of one request: the least of five tries, since a background task
# running at the same moment can only add to the figures.
probe() {
  local path="$1" best_stmts="" best_rows="" try s0 r0 s1 r1
  for try in 1 2 3 4 5; do
    s0=$(status_sum "$STMT_VARS"); r0=$(status_sum "$READ_VARS")
    curl -fsS -o /dev/null "${COOKIE_ARGS[@]}" -H "X-Forwarded-For: 10.9.$try.$RANDOM" \
      "http://127.0.0.1:$PORT$path"
    s1=$(status_sum "$STMT_VARS"); r1=$(status_sum "$READ_VARS")
    local stmts=$((s1 - s0 - OVERHEAD_STMTS)) rows=$((r1 - r0 - OVERHEAD_ROWS))
    if [ -z "$best_stmts" ] || [ "$stmts" -lt "$best_stmts" ]; then best_stmts=$stmts; fi
    if [ -z "$best_rows" ] || [ "$rows" -lt "$best_rows" ]; then best_rows=$rows; fi
  done
  echo "$best_stmts $best_rows"
}

# CPU seconds (user + system) a process has used so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
TICKS_PER_SEC="$(getconf CLK_TCK)"
# Milliseconds of CPU per request from a tick delta and a request count.
ms_per_request() {
  awk -v t="$1" -v n="$2" -v hz="$TICKS_PER_SEC" 'BEGIN { if (n > 0) printf "%.2f", t * 1000 / hz / n; else print "-" }'
}

# Bytes per answer, headers included: wrk's bytes read over its requests.
bytes_per_answer() {
  awk '/requests in/ { n = $1; b = $5; u = b; gsub(/[0-9.]/, "", u); gsub(/[A-Za-z]/, "", b);
         m = (u == "KB") ? 1024 : (u == "MB") ? 1048576 : (u == "GB") ? 1073741824 : 1;
         if (n > 0) printf "%.0f", b * m / n }' <<<"$1"
}

run() {
  local name="$1" path="$2" script="${3:-}" out rps p50 p99 counts app0 db0 app1 db1 requests
  if [ -n "${PAGES:-}" ] && [[ ",$PAGES," != *",$name,"* ]]; then return 0; fi
  if [ "${SQL_LOG:-0}" = 1 ]; then
    sql -e "SET GLOBAL general_log_file='$WORK/queries.log', log_output='FILE', general_log=1"
    sql -e "SELECT 'page $name $path'" >/dev/null
  fi
  counts="$(probe "$path")"
  if [ "${SQL_LOG:-0}" = 1 ]; then sql -e "SET GLOBAL general_log=0"; fi
  local args=(-t"$WRK_THREADS" -c"$CONNS" -d"$DURATION" --latency)
  [ -n "$script" ] && args+=(-s "$script")
  [ -n "${ACCEPT_ENCODING:-}" ] && args+=(-H "Accept-Encoding: $ACCEPT_ENCODING")
  args+=("${COOKIE_ARGS[@]}")
  app0=$(cpu_ticks "$SERVER_PID"); db0=$(cpu_ticks "$DB_PID")
  out="$(wrk "${args[@]}" "http://127.0.0.1:$PORT$path")"
  app1=$(cpu_ticks "$SERVER_PID"); db1=$(cpu_ticks "$DB_PID")
  requests="$(awk '/requests in/ {print $1}' <<<"$out")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p50="$(awk '$1 == "50%" {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  local errors
  errors="$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | tr '\n' ' ' || true)"
  printf '%-18s %10s %9s %9s %7s %10s %8s %8s %9s  %s\n' "$name" "$rps" "$p50" "$p99" ${counts} \
    "$(ms_per_request $((app1 - app0)) "$requests")" "$(ms_per_request $((db1 - db0)) "$requests")" \
    "$(bytes_per_answer "$out")" "$errors"
}

# Home and a thread page while 64 other clients search for a word no post holds (each from its
# own address, so the rate limit does not answer for the site); the CPU figures include the
# searches. Then what the searchers got.
mixed_run() {
  local seconds="${DURATION%s}" bg_out="$WORK/search-load.txt" bg
  wrk -t2 -c64 -d"$((2 * seconds + 6))s" --latency -s "$WORK/xff.lua" \
    "http://127.0.0.1:$PORT/search?q=zqxvnowordhere" >"$bg_out" &
  bg=$!
  sleep 2
  run "home +search" /
  run "thread 30 +search" /topic/1/post-1
  wait "$bg"
  printf '%-18s %10s %9s %9s  (searches answered, %s)\n' "search load" \
    "$(awk '/^Requests\/sec:/ {print $2}' "$bg_out")" "$(awk '$1 == "50%" {print $2}' "$bg_out")" \
    "$(awk '$1 == "99%" {print $2}' "$bg_out")" \
    "$(grep -E 'Non-2xx|Socket errors' "$bg_out" | tr -s ' ' | tr '\n' ' ' || echo 'no errors')"
}

board=$(sql -N "$DB_NAME" -e "SELECT slug FROM nb_boards WHERE id=1")
category=$(sql -N "$DB_NAME" -e "SELECT slug FROM nb_categories WHERE id=1")
tag=$(sql -N "$DB_NAME" -e "SELECT t.slug FROM nb_tags t JOIN nb_post_tags pt ON pt.tag_id=t.id GROUP BY t.id, t.slug ORDER BY COUNT(*) DESC LIMIT 1")
profile=$(sql -N "$DB_NAME" -e "SELECT profile_slug FROM nb_users WHERE id=7")
search_word=$(sql -N "$DB_NAME" -e "SELECT SUBSTRING_INDEX(SUBSTRING_INDEX(title, ' ', 2), ' ', -1) FROM nb_posts WHERE id=100")

# Members publishing at WRITE_RATE posts a second while the pages run: every member but
# member 7 (whose profile page is measured) gets a session; bench/publishers lets them take
# turns.
WRITE_RATE="${WRITE_RATE:-0}"
start_publishers() {
  local salt
  salt="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  sql "$DB_NAME" -e "INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at,
    created_at, last_seen) SELECT 'user', id, SHA2(CONCAT('bw$salt', id), 256),
    LEFT(SHA2(CONCAT('cbw$salt', id), 256), 32), username, UNIX_TIMESTAMP() + 86400,
    UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE id > 7 AND status = 1"
  local first last boards
  read -r first last <<<"$(sql -N "$DB_NAME" -e "SELECT MIN(id), MAX(id) FROM nb_users WHERE id > 7")"
  boards="$(sql -N "$DB_NAME" -e "SELECT GROUP_CONCAT(id ORDER BY id) FROM nb_boards WHERE status = 1")"
  "$ROOT/bench/publishers" --port "$PORT" --rate "$WRITE_RATE" --salt "$salt" \
    --members "$first-$last" --boards "$boards" >"$WORK/publishers.txt" 2>&1 &
  WRITER_PID=$!
  sleep 2
}
stop_publishers() {
  [ -n "$WRITER_PID" ] || return 0
  kill "$WRITER_PID" 2>/dev/null || true
  wait "$WRITER_PID" 2>/dev/null || true
  WRITER_PID=""
  cat "$WORK/publishers.txt"
}

read -r OVERHEAD_STMTS OVERHEAD_ROWS <<<"$(status_overhead)"
if [ "$WRITE_RATE" != 0 ]; then start_publishers; fi
echo "nimbora page bench: $POSTS posts, $COMMENTS comments, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk $WRK_THREADS threads, $CONNS connections, $DURATION each${ACCEPT_ENCODING:+, Accept-Encoding: $ACCEPT_ENCODING}$([ "${SIGNED_IN:-0}" = 1 ] && echo ', signed in')$([ "$WRITE_RATE" != 0 ] && echo ", members publishing $WRITE_RATE posts/s")"
printf '%-18s %10s %9s %9s %7s %10s %8s %8s %9s\n' page req/s p50 p99 stmts rows-read app-ms db-ms B/answer
run "home" /
run "latest" /latest
run "popular" /popular
run "discover" /discover
run "feed api" "/api/v1/feed?scope=home&offset=20"
run "board" "/board/$board"
run "category" "/category/$category"
run "tag" "/tag/$tag"
run "search" "/search?q=$search_word" "$WORK/xff.lua"
run "profile" "/profile/$profile"
run "thread 30" /topic/1/post-1
run "thread 300" /topic/2/post-2
run "thread picture" /topic/4/post-4
run "picture" "/attach/$PICTURE"
if [ "${MIXED:-1}" = 1 ]; then mixed_run; fi
stop_publishers
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
