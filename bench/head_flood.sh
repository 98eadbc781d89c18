#!/usr/bin/env bash
# Creeping heads that fill the connection table. Starts bench_http_server with OPEN_FILES open
# files (20,000: 14,880 places) on a loopback port and measures guests that open a connection
# per request (wrk from 127.0.0.1, "Connection: close", a small static file) first alone, then
# while CREEPERS connections spread over NETWORKS loopback addresses (127.0.0.2 onwards, each
# its own client network to the server) send "GET /latest HTTP/1.1" and one header byte every
# 2 s, reopened at once (or REOPEN_MS later) whenever closed (bench/head_flood.cpp). Prints the
# guests' rate, p50 and share of answers that were not 2xx (or errors) in both runs, their
# ratio, the server's CPU use and the load average at each figure. Everything ends within about
# SETTLE + 2 x DURATION + 15 s.
#   bench/head_flood.sh                 15,500 heads from 122 networks (127 or 128 each, under
#                                       the per-client cap of 128)
#   NETWORKS=7750 PER_NETWORK=2 bench/head_flood.sh   15,500 heads from 7,750 networks, two each
#   REOPEN_MS=1000 bench/head_flood.sh  a closed head is opened again 1 s later
#   SERVER_BIN=/path/bench_http_server bench/head_flood.sh   runs a server built elsewhere
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
DURATION="${DURATION:-15}"
OPEN_FILES="${OPEN_FILES:-20000}"
NETWORKS="${NETWORKS:-${ADDRESSES:-122}}"
if [ -n "${PER_NETWORK:-}" ]; then
  CREEPERS=$((NETWORKS * PER_NETWORK))
else
  CREEPERS="${CREEPERS:-15500}"
fi
GUESTS="${GUESTS:-64}"
REOPEN_MS="${REOPEN_MS:-0}"
SETTLE="${SETTLE:-40}"  # at most this long for the flood to fill the table

command -v wrk >/dev/null || { echo "bench: wrk is not installed (scripts/setup.sh)" >&2; exit 1; }
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$OPEN_FILES" ]; then
  echo "bench: the hard open-file limit $(ulimit -Hn) is below $OPEN_FILES" >&2
  exit 1
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
  -DNIMBORA_TESTS=OFF >/dev/null
targets=(bench_head_flood)
[ -z "${SERVER_BIN:-}" ] && targets+=(bench_http_server)
ninja -C "$BUILD" -j"${NIMBORA_JOBS:-3}" "${targets[@]}" >/dev/null
SERVER_BIN="${SERVER_BIN:-$BUILD/bench/bench_http_server}"
FLOOD_BIN="$BUILD/bench/bench_head_flood"

WORK="$(mktemp -d)"
SERVER_PID=""
FLOOD_PID=""
cleanup() {
  for pid in "$FLOOD_PID" "$SERVER_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/static"
for i in $(seq 1 120); do echo ".rule-$i { margin: ${i}px; padding: 0 4px; color: #333; }"; done \
  >"$WORK/static/site.css"

(ulimit -n "$OPEN_FILES"; exec "$SERVER_BIN" 0 "$WORK/static" >"$WORK/port" 2>"$WORK/server.log") &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT="$(head -1 "$WORK/port")"
curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/site.css"

# CPU ticks the server and the flood (0 before it starts) used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
flood_ticks() { if [ -n "$FLOOD_PID" ]; then awk '{print $14 + $15}' "/proc/$FLOOD_PID/stat"; else echo 0; fi; }
cores() {
  awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v d="$DURATION" 'BEGIN { printf "%.2f", t / hz / d }'
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# The share of wrk's answers that were not 2xx, socket errors counted as such.
not_answered_percent() {
  awk '/ requests in / { done = $1 }
       /Socket errors:/ { gsub(",", ""); errors = $4 + $6 + $8 + $10 }
       /Non-2xx or 3xx responses:/ { bad = $5 }
       END { all = done + errors; printf "%.1f", all ? 100 * (bad + errors) / all : 100 }'
}

# Prints one line and leaves the requests/s in $RPS, those answered 2xx in $ANSWERED_RPS.
guests() {
  local name="$1" out t0 t1 f0 f1 p50 p99 errors not_answered
  t0="$(cpu_ticks)"
  f0="$(flood_ticks)"
  out="$(wrk -t4 -c"$GUESTS" -d"${DURATION}s" --latency -H "Connection: close" \
    "http://127.0.0.1:$PORT/static/site.css")"
  t1="$(cpu_ticks)"
  f1="$(flood_ticks)"
  RPS="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p50="$(awk '$1 == "50%" {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  errors="$(grep -E 'Socket errors|Non-2xx' <<<"$out" | tr -s ' ' | tr '\n' ' ' || true)"
  not_answered="$(not_answered_percent <<<"$out")"
  ANSWERED_RPS="$(awk -v r="$RPS" -v n="$not_answered" 'BEGIN { printf "%.2f", r * (100 - n) / 100 }')"
  printf '%-22s %10s req/s  p50 %8s  p99 %8s  not 2xx %5s %%  server %s cores  flood %s cores' \
    "$name" "$RPS" "$p50" "$p99" "$not_answered" "$(cores $((t1 - t0)))" "$(cores $((f1 - f0)))"
  printf '  load %s  %s\n' "$(load_average)" "$errors"
}

echo "head flood bench ($(nproc) cores, $OPEN_FILES open files, $CREEPERS creeping heads from" \
  "$NETWORKS networks, $GUESTS guests opening a connection per request, ${DURATION}s each)"
echo "load average before: $(load_average)"
guests "guests alone"
quiet="$RPS"
quiet_answered="$ANSWERED_RPS"

"$FLOOD_BIN" "$PORT" "$CREEPERS" "$NETWORKS" 2000 $((SETTLE + DURATION + 10)) "$REOPEN_MS" \
  >"$WORK/flood.log" &
FLOOD_PID=$!
# The table is full once the flood's connections stop growing past the places.
for _ in $(seq 1 "$SETTLE"); do
  sleep 1
  open="$(awk '/^flood:/ {n = $2} END {print n + 0}' "$WORK/flood.log")"
  [ "$open" -ge $((OPEN_FILES * 70 / 100)) ] && break
done
tail -1 "$WORK/flood.log"
guests "guests under the flood"
flooded="$RPS"
tail -1 "$WORK/flood.log"
awk -v a="$flooded" -v b="$quiet" -v c="$ANSWERED_RPS" -v d="$quiet_answered" \
  'BEGIN { printf "guests keep %.2f of their rate, %.2f of their rate of 2xx answers\n", a / b, c / d }'
echo "accept errors in the server log: $(grep -c 'accept error' "$WORK/server.log" || true)"
echo "load average after: $(load_average)"
