#!/usr/bin/env bash
# Attacks on the connection table from ordinary addresses, against honest clients of other
# networks. Starts bench_http_server with OPEN_FILES open files (1,024: 704 places) on a
# loopback port, 127.0.0.1 its trusted proxy, and runs the honest clients (bench/honest_clients:
# browsers' bursts, guests of one connection each, keep-alive readers) for DURATION seconds
# alone, then beside each attack in ATTACKS (bench/conn_attack), each given SETTLE seconds to
# fill the table first. Prints the honest clients' share answered and latency, the attack's own
# figures and the server's CPU use for each run. Everything ends within about
# (number of attacks + 1) x (SETTLE + DURATION + 5) s.
#   ATTACKS="creep keepalive" bench/conn_attack.sh     only these
#   SHARED=1                                            the honest clients share one address,
#                                                       127.200.9.9
#   SERVER_BIN=/path/bench_http_server                  a server built elsewhere
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
DURATION="${DURATION:-15}"
SETTLE="${SETTLE:-8}"
OPEN_FILES="${OPEN_FILES:-1024}"
HONEST="${HONEST:-8 8 16}"  # browsers, guests, readers

# name: mode connections networks first-address pace [PROXY=1]. Addresses from 127.1.0.0 on
# (0x010000); networks of four places each unless told otherwise.
declare -A ATTACK=(
  [creep]="creep 1000 250 0x010000 900"
  [silent]="silent 1000 250 0x010000 900"
  [pieces]="pieces 1000 250 0x010000 800"
  [keepalive]="keepalive 1000 250 0x010000 900"
  [keepalive-one-each]="keepalive 1000 1000 0x010000 900"
  [keepalive-idle]="keepalive 1000 250 0x010000 1500"
  [readers-few-nets]="reader 1000 10 0x010000 1200"
  [readers-many-nets]="reader 1000 250 0x010000 1200"
  [proxy-creep]="creep 1000 1 0x010000 900 PROXY=1"
  [proxy-pieces]="pieces 1000 1 0x010000 800 PROXY=1"
  [proxy-creep-naming-shared]="creep 1000 1 0x010000 900 PROXY=1 FORWARDED_FOR=127.200.9.9"
)
ATTACKS="${ATTACKS:-creep silent pieces keepalive keepalive-one-each keepalive-idle readers-few-nets readers-many-nets proxy-creep proxy-pieces}"

if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$OPEN_FILES" ]; then
  echo "bench: the hard open-file limit $(ulimit -Hn) is below $OPEN_FILES" >&2
  exit 1
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
  -DNIMBORA_TESTS=OFF >/dev/null
targets=(bench_conn_attack bench_honest_clients)
[ -z "${SERVER_BIN:-}" ] && targets+=(bench_http_server)
ninja -C "$BUILD" -j"${NIMBORA_JOBS:-3}" "${targets[@]}" >/dev/null
SERVER_BIN="${SERVER_BIN:-$BUILD/bench/bench_http_server}"
ATTACK_BIN="$BUILD/bench/bench_conn_attack"
HONEST_BIN="$BUILD/bench/bench_honest_clients"

WORK="$(mktemp -d)"
SERVER_PID=""
ATTACK_PID=""
stop() {
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
cleanup() {
  stop "$ATTACK_PID"
  stop "$SERVER_PID"
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/static"
for i in $(seq 1 120); do echo ".rule-$i { margin: ${i}px; padding: 0 4px; color: #333; }"; done \
  >"$WORK/static/site.css"
head -c $((64 * 1024 * 1024)) /dev/zero >"$WORK/static/big.bin"

(ulimit -n "$OPEN_FILES"; export TRUSTED_PROXY=127.0.0.1
 exec "$SERVER_BIN" 0 "$WORK/static" >"$WORK/port" 2>"$WORK/server.log") &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT="$(head -1 "$WORK/port")"
curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/site.css"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }
open_files() { find "/proc/$SERVER_PID/fd" -mindepth 1 -maxdepth 1 | wc -l; }

honest() {
  local t0 t1
  t0="$(cpu_ticks)"
  # shellcheck disable=SC2086
  SHARED="${SHARED:-}" "$HONEST_BIN" "$PORT" $HONEST "$DURATION" | sed 's/^/  /'
  t1="$(cpu_ticks)"
  printf '  server %.2f cores, %s open files\n' \
    "$(awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v d="$DURATION" \
      'BEGIN { print t / hz / d }')" "$(open_files)"
}

echo "connection table attacks ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$OPEN_FILES open files, honest browsers/guests/readers: $HONEST, ${DURATION}s each)"
echo "honest clients alone"
honest
for name in $ATTACKS; do
  read -r mode connections networks first pace env <<<"${ATTACK[$name]}"
  echo "under $name: $mode, $connections connections from $networks networks, pace $pace ${env:-}"
  env ${env:-} "$ATTACK_BIN" "$PORT" "$mode" "$connections" "$networks" "$first" "$pace" \
    $((SETTLE + DURATION + 5)) >"$WORK/attack.log" &
  ATTACK_PID=$!
  sleep "$SETTLE"
  honest
  echo "  $(tail -1 "$WORK/attack.log")"
  stop "$ATTACK_PID"
  ATTACK_PID=""
  sleep 3
done
echo "accept errors in the server log: $(grep -c 'accept error' "$WORK/server.log" || true)"
