#!/usr/bin/env bash
# HTTP throughput: builds the release nimbora, starts it (install mode, no database needed) in a
# temporary working folder on a loopback port, and runs wrk for 10 s at 64 and 256 connections
# against a static file and a JSON 404 (an unknown install API path), both through the full
# dispatcher: security headers, path guards and routing.
# Prints requests/s and p99 latency of each run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
DURATION="${DURATION:-10s}"
WRK_THREADS="${WRK_THREADS:-4}"

command -v wrk >/dev/null || { echo "bench: wrk is not installed (scripts/setup.sh)" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
  -DNIMBORA_TESTS=OFF >/dev/null
ninja -C "$BUILD" -j4 nimbora >/dev/null

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/static"
# A typical small stylesheet.
for i in $(seq 1 120); do echo ".rule-$i { margin: ${i}px; padding: 0 4px; color: #333; }"; done \
  >"$WORK/static/site.css"

ln -s "$ROOT/language" "$WORK/language"
ln -s "$ROOT/template" "$WORK/template"
PORT="${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}"
printf '{"server":{"host":"127.0.0.1","port":%s}}' "$PORT" >"$WORK/config.json"

cd "$WORK"
"$BUILD/nimbora" config.json 2>"$WORK/server.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/site.css" 2>/dev/null && break
  sleep 0.1
done

curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/site.css"

run() {
  local name="$1" path="$2" conns="$3" out rps p99
  out="$(wrk -t"$WRK_THREADS" -c"$conns" -d"$DURATION" --latency "http://127.0.0.1:$PORT$path")"
  rps="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  local errors
  errors="$(grep -E 'Socket errors' <<<"$out" | tr -s ' ' || true)"
  printf '%-12s %5s conns  %12s req/s  p99 %8s  %s\n' "$name" "$conns" "$rps" "$p99" "$errors"
}

echo "nimbora HTTP bench ($(nproc) cores, wrk $WRK_THREADS threads, $DURATION each)"
for conns in 64 256; do
  run "static file" /static/site.css "$conns"
  run "json 404" /api/install/no-such-step "$conns"
done
