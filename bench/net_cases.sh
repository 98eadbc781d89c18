#!/usr/bin/env bash
# Honest clients of ordinary networks beside floods that fill a small connection table. For each
# case in CASES, starts bench_http_server with 256 open files (160 places) on a loopback port,
# serving a folder with a page, a stylesheet and a 7.8 MB picture, and runs bench_net_cases
# against it (bench/net_cases.cpp says what each case does): the flood fills the table for
# SETTLE seconds, then the honest clients' requests begun in the next DURATION seconds are
# counted. Prints, per case and kind of request, the share answered, the share answered within
# 3 s and latency percentiles, the load average before and after, and whether the server ever
# lacked a descriptor. Every case ends within about SETTLE + DURATION + 15 s.
#   bench/net_cases.sh                         every case
#   CASES="browser readers" bench/net_cases.sh  some of them
#   SERVER_BIN=/path/bench_http_server bench/net_cases.sh   runs a server built elsewhere
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
DURATION="${DURATION:-60}"
SETTLE="${SETTLE:-10}"
OPEN_FILES="${OPEN_FILES:-256}"
CASES="${CASES:-browser readers shared-25x6 shared-100x2}"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
  -DNIMBORA_TESTS=OFF >/dev/null
targets=(bench_net_cases)
[ -z "${SERVER_BIN:-}" ] && targets+=(bench_http_server)
ninja -C "$BUILD" -j"${NIMBORA_JOBS:-3}" "${targets[@]}" >/dev/null
SERVER_BIN="${SERVER_BIN:-$BUILD/bench/bench_http_server}"
CASES_BIN="$BUILD/bench/bench_net_cases"

WORK="$(mktemp -d)"
SERVER_PID=""
CASE_PID=""
stop() {
  for pid in "$CASE_PID" "$SERVER_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  CASE_PID=""
  SERVER_PID=""
}
cleanup() {
  stop
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/static"
{
  echo '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Latest</title>'
  echo '<link rel="stylesheet" href="/static/site.css"></head><body><main>'
  for i in $(seq 1 40); do echo "<article><h2>Topic $i</h2><p>Replies and a picture.</p></article>"; done
  echo '<img src="/static/picture.jpg" alt="A picture"></main></body></html>'
} >"$WORK/static/page.html"
for i in $(seq 1 120); do echo ".rule-$i { margin: ${i}px; padding: 0 4px; color: #333; }"; done \
  >"$WORK/static/site.css"
head -c 7800000 /dev/urandom >"$WORK/static/picture.jpg"

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

start_server() {
  : >"$WORK/port"
  (ulimit -n "$OPEN_FILES"; exec "$SERVER_BIN" 0 "$WORK/static" >"$WORK/port" 2>"$WORK/server.log") &
  SERVER_PID=$!
  for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
  PORT="$(head -1 "$WORK/port")"
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/page.html"
}

echo "net cases bench ($(nproc) cores, $OPEN_FILES open files, ${SETTLE}s to fill the table," \
  "requests begun in the next ${DURATION}s counted)"
for case in $CASES; do
  start_server
  echo
  echo "== $case (load average before: $(load_average))"
  timeout $((SETTLE + DURATION + 30)) "$CASES_BIN" "$PORT" "$case" "$DURATION" "$SETTLE" &
  CASE_PID=$!
  wait "$CASE_PID" || echo "bench: the $case run failed or ran over" >&2
  CASE_PID=""
  echo "load average after: $(load_average);" \
    "descriptors lacking in the server log: $(grep -c 'accept error' "$WORK/server.log" || true)"
  stop
done
