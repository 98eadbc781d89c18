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
#   WRITE_RATE=20 TRASH_SHARE=0.25 bench/pages.sh   a quarter of those writes are members moving
#                            one of their own posts to the trash or bringing one back (the
#                            member centre's endpoint), about as many of each: posts the
#                            publishers wrote and OWN_POSTS (default 2000) live seeded posts
#   ROUNDS_LOG=/tmp/rounds.txt bench/pages.sh   appends a line per wrk run: the time, page, build
#                            (this or other), round, req/s, p99, app-ms and db-ms, the cores the
#                            whole machine kept busy meanwhile (every process's CPU) and the load
#                            average, so that a slow run can be told from a busy machine
#   DB_READS=/tmp/reads.txt bench/pages.sh   appends, for each page, the rows the database read
#                            by each index during the page's wrk runs, per database (in compare
#                            mode, per build; the server's user statistics): the rows the
#                            publishers' writes read are among them
#   COMPARE_BIN=/work/old/build/bench/nimbora COMPARE_ROOT=/work/old bench/pages.sh
#                            measures this build side by side with another one, so that machine
#                            drift falls on both alike: the seeded database is copied into a
#                            second database on the same MariaDB server (DB_NAME_other, dropped
#                            at the end), which the other build serves on a port of its own with
#                            COMPARE_ROOT's templates, static files, language packs, install and
#                            migration folders; both run at the same time (with WRITE_RATE each
#                            has its own publishers all along; with MIXED each has its own 64
#                            searchers). Every page is measured on one build, then on the other,
#                            ROUNDS times (default 2), taking turns at going first; a line per
#                            page gives each build's mean req/s, median p99 and CPU per request
#                            over the rounds, the ratio this/other of the req/s (over all rounds,
#                            then round by round) and each build's statements and rows read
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

COMPARE_BIN="${COMPARE_BIN:-}"
ROUNDS="${ROUNDS:-2}"
if [ -n "$COMPARE_BIN" ]; then
  [ -x "$COMPARE_BIN" ] || { echo "bench: COMPARE_BIN $COMPARE_BIN is not an executable" >&2; exit 1; }
  [ -d "${COMPARE_ROOT:-}/template" ] ||
    { echo "bench: COMPARE_ROOT must name the other build's source tree" >&2; exit 1; }
  [[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]] || { echo "bench: ROUNDS must be a whole number from 1" >&2; exit 1; }
  COMPARE_BIN="$(cd "$(dirname "$COMPARE_BIN")" && pwd)/$(basename "$COMPARE_BIN")"
  COMPARE_ROOT="$(cd "$COMPARE_ROOT" && pwd)"
fi

source "$ROOT/scripts/mariadb.sh"
WORK="$(mktemp -d /tmp/nimbora-pages.XXXXXX)"
DATADIR="${REUSE_DB:-$WORK/db}"
DB_NAME="${DB_NAME:-nimbora}"
SERVER_PID=""
DB_PID=""
# The other build's server and its copy of the database (compare mode), the publishers and
# the searchers of the mixed runs in compare mode.
OTHER_PID=""
OTHER_DB=""
WRITER_PIDS=()
SEARCHER_PIDS=()
stop_process() {
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  local pid
  for pid in "${SEARCHER_PIDS[@]}" "${WRITER_PIDS[@]}" "$SERVER_PID" "$OTHER_PID"; do
    stop_process "$pid"
  done
  if [ -n "$OTHER_DB" ]; then sql -e "DROP DATABASE IF EXISTS \`$OTHER_DB\`" || true; fi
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
  --max-connections=500 --max-allowed-packet=64M \
  ${DB_READS:+--userstat=1} &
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

# The other build's own copy of the seeded database, made on the server: both builds start
# from the same rows.
copy_database() {
  local from="$1" to="$2"
  sql -e "DROP DATABASE IF EXISTS \`$to\`;
    CREATE DATABASE \`$to\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  sql -N -e "SELECT CONCAT('CREATE TABLE \`$to\`.\`', table_name, '\` LIKE \`$from\`.\`', table_name, '\`;',
      ' INSERT INTO \`$to\`.\`', table_name, '\` SELECT * FROM \`$from\`.\`', table_name, '\`;')
    FROM information_schema.tables WHERE table_schema = '$from' AND table_type = 'BASE TABLE'" |
    { echo "SET foreign_key_checks = 0, unique_checks = 0;"; cat; } | sql
}
if [ -n "$COMPARE_BIN" ]; then
  OTHER_DB="${DB_NAME}_other"
  copy_start=$(date +%s)
  copy_database "$DB_NAME" "$OTHER_DB"
  echo "copied $DB_NAME into $OTHER_DB for the other build in $(( $(date +%s) - copy_start )) s"
fi

# The file of the seeded upload that post 4 shows: a real picture, 64 by 64.
PICTURE=2024/06/01/0123456789abcdef0123456789abcdef.png  # as bench/seed names it

# A site folder SITE in which BIN serves TREE's templates, static files, language packs,
# install and migration folders on PORT from database DB, with the seeded upload's picture
# in its file store, logging to LOG. The server's process id goes into the variable named
# PID_VAR (at once, so that cleanup stops it should it never answer); returns once /latest
# answers.
start_site() {
  local pid_var="$1" site="$2" bin="$3" tree="$4" db="$5" port="$6" log="$7" item
  mkdir -p "$site/cache"
  for item in template static language install migrations; do
    if [ -e "$tree/$item" ]; then ln -s "$tree/$item" "$site/$item"; fi
  done
  cat >"$site/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $port, "trusted_proxies": ["127.0.0.1"]},
 "database": {"host": "127.0.0.1", "port": "$DB_PORT", "user": "nimbora", "password": "bench",
   "database": "$db", "charset": "utf8mb4", "prefix": "nb_",
   "max_open_conns": 32, "max_idle_conns": 5},
 "app": {"name": "nimbora", "debug": false, "secret": "bench-secret-bench-secret", "cookie_secure": false}}
JSON
  touch "$site/cache/install.lock"
  mkdir -p "$site/filestore/attachments/$(dirname "$PICTURE")"
  python3 - "$site/filestore/attachments/$PICTURE" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes(v for x in range(64) for v in (x * 4, y * 4, 160)) for y in range(64))
with open(sys.argv[1], "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0)) +
              chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
  (cd "$site" && exec "$bin" config.json 2>"$log") &
  printf -v "$pid_var" '%s' "$!"
  for _ in $(seq 1 300); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/latest" 2>/dev/null && break
    sleep 0.2
  done
  curl -fsS -o /dev/null "http://127.0.0.1:$port/latest" || { tail -20 "$log" >&2; exit 1; }
}
PORT="$(mariadb_free_port)"
start_site SERVER_PID "$WORK/site" "$NIMBORA" "$ROOT" "$DB_NAME" "$PORT" "$WORK/server.log"
# The builds running, "this" and in compare mode "other", with their ports, databases and
# server processes.
SIDES=(this)
declare -A SIDE_PORT=([this]="$PORT") SIDE_DB=([this]="$DB_NAME") SIDE_PID=([this]="$SERVER_PID")
if [ -n "$COMPARE_BIN" ]; then
  OTHER_PORT="$(mariadb_free_port)"
  start_site OTHER_PID "$WORK/other-site" "$COMPARE_BIN" "$COMPARE_ROOT" "$OTHER_DB" "$OTHER_PORT" \
    "$WORK/other-server.log"
  SIDES+=(other)
  SIDE_PORT[other]="$OTHER_PORT"; SIDE_DB[other]="$OTHER_DB"; SIDE_PID[other]="$OTHER_PID"
fi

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

# The member's session goes into each build's database, under the same cookie.
COOKIE_ARGS=()
if [ "${SIGNED_IN:-0}" = 1 ]; then
  sid="bench$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  csrf="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  COOKIE_ARGS=(-H "Cookie: nb_user_sid=$sid")
  for side in "${SIDES[@]}"; do
    sql "${SIDE_DB[$side]}" -e "INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at,
      created_at, last_seen) SELECT 'user', id, SHA2('$sid', 256), '$csrf', username,
      UNIX_TIMESTAMP() + 86400, UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE id = 7"
    curl -fsS "${COOKIE_ARGS[@]}" "http://127.0.0.1:${SIDE_PORT[$side]}/latest" |
      grep 'name="csrf-token" content="[^"]' >/dev/null ||
      { echo "bench: the member session is not taken${COMPARE_BIN:+ by the $side build}" >&2; exit 1; }
  done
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

# Statements and rows read of one request to the server on PORT: the least of five tries,
# since a background task running at the same moment can only add to the figures. The
# server's counters are global, so in compare mode the other build's background work is
# sorted out the same way.
probe() {
  local port="$1" path="$2" best_stmts="" best_rows="" try s0 r0 s1 r1
  for try in 1 2 3 4 5; do
    s0=$(status_sum "$STMT_VARS"); r0=$(status_sum "$READ_VARS")
    curl -fsS -o /dev/null "${COOKIE_ARGS[@]}" -H "X-Forwarded-For: 10.9.$try.$RANDOM" \
      "http://127.0.0.1:$port$path"
    s1=$(status_sum "$STMT_VARS"); r1=$(status_sum "$READ_VARS")
    local stmts=$((s1 - s0 - OVERHEAD_STMTS)) rows=$((r1 - r0 - OVERHEAD_ROWS))
    if [ -z "$best_stmts" ] || [ "$stmts" -lt "$best_stmts" ]; then best_stmts=$stmts; fi
    if [ -z "$best_rows" ] || [ "$rows" -lt "$best_rows" ]; then best_rows=$rows; fi
  done
  echo "$best_stmts $best_rows"
}

# The probe, its statements written to queries.log when SQL_LOG is set.
logged_probe() {
  local label="$1" port="$2" path="$3"
  if [ "${SQL_LOG:-0}" = 1 ]; then
    sql -e "SET GLOBAL general_log_file='$WORK/queries.log', log_output='FILE', general_log=1"
    sql -e "SELECT 'page $label $path'" >/dev/null
  fi
  probe "$port" "$path"
  if [ "${SQL_LOG:-0}" = 1 ]; then sql -e "SET GLOBAL general_log=0"; fi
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

# Figures from a wrk report.
wrk_requests() { awk '/requests in/ {print $1}' <<<"$1"; }
wrk_rps() { awk '/^Requests\/sec:/ {print $2}' <<<"$1"; }
wrk_percentile() { awk -v p="$2" '$1 == p {print $2}' <<<"$1"; }
wrk_errors() { grep -E 'Non-2xx|Socket errors' <<<"$1" | tr -s ' ' | tr '\n' ' ' || true; }

# CPU ticks every process of the machine has used so far (the busy columns of /proc/stat).
machine_ticks() { awk '$1 == "cpu" {print $2 + $3 + $4 + $7 + $8 + $9; exit}' /proc/stat; }

# One wrk run of PATH (with the wrk SCRIPT, if given) on the server at PORT whose process is
# PID: the report goes into WRK_OUT, the CPU ticks nimbora and MariaDB used meanwhile into
# APP_TICKS and DB_TICKS, those of the whole machine into MACHINE_TICKS and the run's seconds
# into RUN_SECONDS.
measure() {
  local port="$1" pid="$2" path="$3" script="$4" app0 db0 machine0 start
  local args=(-t"$WRK_THREADS" -c"$CONNS" -d"$DURATION" --latency)
  if [ -n "$script" ]; then args+=(-s "$script"); fi
  if [ -n "${ACCEPT_ENCODING:-}" ]; then args+=(-H "Accept-Encoding: $ACCEPT_ENCODING"); fi
  args+=("${COOKIE_ARGS[@]}")
  app0=$(cpu_ticks "$pid"); db0=$(cpu_ticks "$DB_PID"); machine0=$(machine_ticks)
  start=$(date +%s.%N)
  WRK_OUT="$(wrk "${args[@]}" "http://127.0.0.1:$port$path")"
  RUN_SECONDS=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  APP_TICKS=$(( $(cpu_ticks "$pid") - app0 )); DB_TICKS=$(( $(cpu_ticks "$DB_PID") - db0 ))
  MACHINE_TICKS=$(( $(machine_ticks) - machine0 ))
}

# A line for ROUNDS_LOG about the wrk run just measured.
log_round() {
  [ -n "${ROUNDS_LOG:-}" ] || return 0
  local name="$1" side="$2" round="$3" requests
  requests="$(wrk_requests "$WRK_OUT")"
  printf '%s %-16s %-5s %s %9s %9s %7s %7s %6s %s\n' "$(date +%T)" "${name// /_}" "$side" "$round" \
    "$(wrk_rps "$WRK_OUT")" "$(to_ms "$(wrk_percentile "$WRK_OUT" 99%)")" \
    "$(ms_per_request "$APP_TICKS" "$requests")" "$(ms_per_request "$DB_TICKS" "$requests")" \
    "$(awk -v t="$MACHINE_TICKS" -v hz="$TICKS_PER_SEC" -v s="$RUN_SECONDS" \
      'BEGIN { printf "%.1f", (s > 0) ? t / hz / s : 0 }')" \
    "$(cut -d' ' -f1 /proc/loadavg)" >>"$ROUNDS_LOG"
}

run() {
  local name="$1" path="$2" script="${3:-}" stmts rows requests
  if [ -n "${PAGES:-}" ] && [[ ",$PAGES," != *",$name,"* ]]; then return 0; fi
  if [ -n "$COMPARE_BIN" ]; then compare_run "$name" "$path" "$script"; return 0; fi
  read -r stmts rows <<<"$(logged_probe "$name" "$PORT" "$path")"
  reads_start
  measure "$PORT" "$SERVER_PID" "$path" "$script"
  reads_report "$name"
  log_round "$name" this 1
  requests="$(wrk_requests "$WRK_OUT")"
  printf '%-18s %10s %9s %9s %7s %10s %8s %8s %9s  %s\n' "$name" "$(wrk_rps "$WRK_OUT")" \
    "$(wrk_percentile "$WRK_OUT" 50%)" "$(wrk_percentile "$WRK_OUT" 99%)" "$stmts" "$rows" \
    "$(ms_per_request "$APP_TICKS" "$requests")" "$(ms_per_request "$DB_TICKS" "$requests")" \
    "$(bytes_per_answer "$WRK_OUT")" "$(wrk_errors "$WRK_OUT")"
}

# Summaries of the per-round figures: the mean and the median of the numbers given, the ratio
# of the sums of two lists of numbers, and the ratio of each pair.
mean() { awk 'BEGIN { for (i = 1; i < ARGC; i++) s += ARGV[i]; printf "%.2f", s / (ARGC - 1) }' "$@"; }
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio_of_sums() {
  awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x); split(b, y)
    for (i = 1; i <= n; i++) { sa += x[i]; sb += y[i] }
    if (sb > 0) printf "%.3f", sa / sb; else print "-" }'
}
pair_ratios() {
  awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x); split(b, y)
    for (i = 1; i <= n; i++) printf "%s%s", (i > 1 ? " " : ""), (y[i] > 0 ? sprintf("%.2f", x[i] / y[i]) : "-") }'
}
# A wrk latency ("850.00us", "12.34ms", "1.02s", "1.10m") in milliseconds.
to_ms() {
  awk -v t="$1" 'BEGIN { u = t; gsub(/[0-9.]/, "", u)
    printf "%.2f", t * (u == "us" ? 0.001 : u == "s" ? 1000 : u == "m" ? 60000 : 1) }'
}

# With DB_READS, the index statistics start again before a page's runs and the indexes read
# most are written after them, per database.
reads_start() {
  [ -n "${DB_READS:-}" ] || return 0
  sql -e "FLUSH INDEX_STATISTICS; FLUSH TABLE_STATISTICS"
}
reads_report() {
  [ -n "${DB_READS:-}" ] || return 0
  {
    echo "== $1 ($(date +%T), load $(cut -d' ' -f1-3 /proc/loadavg)): database, table, index, rows read"
    sql -N -e "SELECT table_schema, table_name, index_name, rows_read FROM (
        SELECT i.*, ROW_NUMBER() OVER (PARTITION BY table_schema ORDER BY rows_read DESC) AS r
        FROM information_schema.index_statistics i WHERE table_schema LIKE '${DB_NAME}%') ranked
      WHERE r <= ${READS_TOP:-10} ORDER BY table_schema, rows_read DESC"
    sql -N -e "SELECT table_schema, '(all tables)', SUM(rows_read), SUM(rows_changed)
      FROM information_schema.table_statistics WHERE table_schema LIKE '${DB_NAME}%'
      GROUP BY table_schema"
  } >>"$DB_READS"
}

# A page on both builds, ROUNDS times; the builds take turns at going first, so that a drift
# during the rounds falls on both alike.
compare_run() {
  local name="$1" path="$2" script="$3" round side requests errors="" e this_counts other_counts
  local -A rps=([this]="" [other]="") p99=([this]="" [other]="") app=([this]="" [other]="")
  this_counts="$(logged_probe "$name (this)" "$PORT" "$path")"
  other_counts="$(logged_probe "$name (other)" "$OTHER_PORT" "$path")"
  reads_start
  for round in $(seq 1 "$ROUNDS"); do
    local order=(this other)
    if [ $((round % 2)) = 0 ]; then order=(other this); fi
    for side in "${order[@]}"; do
      measure "${SIDE_PORT[$side]}" "${SIDE_PID[$side]}" "$path" "$script"
      requests="$(wrk_requests "$WRK_OUT")"
      rps[$side]+="$(wrk_rps "$WRK_OUT") "
      p99[$side]+="$(to_ms "$(wrk_percentile "$WRK_OUT" 99%)") "
      app[$side]+="$(ms_per_request "$APP_TICKS" "$requests") "
      log_round "$name" "$side" "$round"
      e="$(wrk_errors "$WRK_OUT")"
      if [ -n "$e" ]; then errors+=" $side round $round: $e"; fi
    done
  done
  reads_report "$name"
  local this_stmts this_rows other_stmts other_rows
  read -r this_stmts this_rows <<<"$this_counts"
  read -r other_stmts other_rows <<<"$other_counts"
  # shellcheck disable=SC2086  # the per-round lists split into numbers
  printf '%-18s %9s %9s %6s %8s %8s %7s %7s %11s %15s  %s%s\n' "$name" \
    "$(mean ${rps[this]})" "$(mean ${rps[other]})" "$(ratio_of_sums "${rps[this]}" "${rps[other]}")" \
    "$(median ${p99[this]})" "$(median ${p99[other]})" "$(mean ${app[this]})" "$(mean ${app[other]})" \
    "$this_stmts/$other_stmts" "$this_rows/$other_rows" \
    "$(pair_ratios "${rps[this]}" "${rps[other]}")" "${errors:+ ;$errors}"
}

compare_header() {
  echo "this build: $NIMBORA; other build: $COMPARE_BIN (tree $COMPARE_ROOT)"
  echo "each page measured $ROUNDS times on each build, the builds taking turns at going first;"
  echo "req/s and app-ms: mean of the rounds; p99 (ms): median of the rounds; this/other: ratio of"
  echo "the req/s over all rounds, then round by round; stmts and rows-read: this build's/the other's"
  printf '%-18s %9s %9s %6s %8s %8s %7s %7s %11s %15s  %s\n' "" req/s req/s this/ p99 p99 \
    app-ms app-ms stmts rows-read this/other
  printf '%-18s %9s %9s %6s %8s %8s %7s %7s %11s %15s  %s\n' page this other other this other \
    this other this/other this/other "by round"
}

# Home and a thread page while 64 other clients search for a word no post holds (each from its
# own address, so the rate limit does not answer for the site); the CPU figures include the
# searches. Then what the searchers got.
mixed_run() {
  if [ -n "$COMPARE_BIN" ]; then compare_mixed_run; return 0; fi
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

# The same side by side: each build has its own 64 searchers until both pages are measured
# (wrk reports what it did when interrupted).
compare_mixed_run() {
  local side report
  for side in "${SIDES[@]}"; do
    wrk -t2 -c64 -d1h --latency -s "$WORK/xff.lua" \
      "http://127.0.0.1:${SIDE_PORT[$side]}/search?q=zqxvnowordhere" >"$WORK/search-load-$side.txt" &
    SEARCHER_PIDS+=("$!")
  done
  sleep 2
  run "home +search" /
  run "thread 30 +search" /topic/1/post-1
  kill -INT "${SEARCHER_PIDS[@]}"
  wait "${SEARCHER_PIDS[@]}" || true
  SEARCHER_PIDS=()
  for side in "${SIDES[@]}"; do
    report="$(cat "$WORK/search-load-$side.txt")"
    printf '%-18s %9s req/s, p50 %s, p99 %s (searches answered, %s)\n' "search load $side" \
      "$(wrk_rps "$report")" "$(wrk_percentile "$report" 50%)" "$(wrk_percentile "$report" 99%)" \
      "$(wrk_errors "$report" | grep . || echo 'no errors')"
  done
}

board=$(sql -N "$DB_NAME" -e "SELECT slug FROM nb_boards WHERE id=1")
category=$(sql -N "$DB_NAME" -e "SELECT slug FROM nb_categories WHERE id=1")
tag=$(sql -N "$DB_NAME" -e "SELECT t.slug FROM nb_tags t JOIN nb_post_tags pt ON pt.tag_id=t.id GROUP BY t.id, t.slug ORDER BY COUNT(*) DESC LIMIT 1")
profile=$(sql -N "$DB_NAME" -e "SELECT profile_slug FROM nb_users WHERE id=7")
search_word=$(sql -N "$DB_NAME" -e "SELECT SUBSTRING_INDEX(SUBSTRING_INDEX(title, ' ', 2), ' ', -1) FROM nb_posts WHERE id=100")

# Members publishing at WRITE_RATE posts a second while the pages run: every member but
# member 7 (whose profile page is measured) gets a session; bench/publishers lets them take
# turns. In compare mode each build has its own publishers.
WRITE_RATE="${WRITE_RATE:-0}"
start_publishers() {
  local side="$1" db="${SIDE_DB[$1]}" salt
  salt="$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  sql "$db" -e "INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at,
    created_at, last_seen) SELECT 'user', id, SHA2(CONCAT('bw$salt', id), 256),
    LEFT(SHA2(CONCAT('cbw$salt', id), 256), 32), username, UNIX_TIMESTAMP() + 86400,
    UNIX_TIMESTAMP(), UNIX_TIMESTAMP() FROM nb_users WHERE id > 7 AND status = 1"
  local first last boards
  read -r first last <<<"$(sql -N "$db" -e "SELECT MIN(id), MAX(id) FROM nb_users WHERE id > 7")"
  boards="$(sql -N "$db" -e "SELECT GROUP_CONCAT(id ORDER BY id) FROM nb_boards WHERE status = 1")"
  # The same seeded posts on both builds (their databases are copies), past the threads and
  # the search word measured.
  sql -N "$db" -e "SELECT id, user_id FROM nb_posts WHERE status = 1 AND user_id > 7 AND id > 100
    ORDER BY id LIMIT ${OWN_POSTS:-2000}" >"$WORK/own-posts-$side.txt"
  "$ROOT/bench/publishers" --port "${SIDE_PORT[$side]}" --rate "$WRITE_RATE" --salt "$salt" \
    --members "$first-$last" --boards "$boards" --trash-share "${TRASH_SHARE:-0}" \
    --own-posts "$WORK/own-posts-$side.txt" >"$WORK/publishers-$side.txt" 2>&1 &
  WRITER_PIDS+=("$!")
}
stop_publishers() {
  local pid side
  [ "${#WRITER_PIDS[@]}" -gt 0 ] || return 0
  for pid in "${WRITER_PIDS[@]}"; do stop_process "$pid"; done
  WRITER_PIDS=()
  if [ -z "$COMPARE_BIN" ]; then cat "$WORK/publishers-this.txt"; return 0; fi
  for side in "${SIDES[@]}"; do sed "s/^/$side build's /" "$WORK/publishers-$side.txt"; done
}

read -r OVERHEAD_STMTS OVERHEAD_ROWS <<<"$(status_overhead)"
if [ -n "${ROUNDS_LOG:-}" ]; then
  echo "# time page build round req/s p99-ms app-ms db-ms machine-busy-cores load1" >>"$ROUNDS_LOG"
fi
if [ "$WRITE_RATE" != 0 ]; then
  for side in "${SIDES[@]}"; do start_publishers "$side"; done
  sleep 2
fi
echo "nimbora page bench: $POSTS posts, $COMMENTS comments, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrk $WRK_THREADS threads, $CONNS connections, $DURATION each${ACCEPT_ENCODING:+, Accept-Encoding: $ACCEPT_ENCODING}$([ "${SIGNED_IN:-0}" = 1 ] && echo ', signed in')$([ "$WRITE_RATE" != 0 ] && echo ", members writing $WRITE_RATE times/s${TRASH_SHARE:+ (a share of $TRASH_SHARE trashes and restores)}")"
if [ -n "$COMPARE_BIN" ]; then
  compare_header
else
  printf '%-18s %10s %9s %9s %7s %10s %8s %8s %9s\n' page req/s p50 p99 stmts rows-read app-ms db-ms B/answer
fi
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
