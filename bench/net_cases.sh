#!/usr/bin/env bash
# Honest clients of ordinary networks beside floods that fill a small connection table. For each
# case in CASES, starts bench_http_server with 256 open files (160 places) on a loopback port
# (it trusts no proxy, so every 127.a.b.c address is a client network of its own), serving a
# folder with a page, a stylesheet, a 7.8 MB and a 4 MB picture, and taking uploads, and runs
# bench_net_cases against it: the floods fill the table for SETTLE seconds, then the honest
# clients' requests begun in the next DURATION seconds are counted (an upload or a download
# begun then is followed to its end, the floods going on meanwhile). Prints, per case and kind of
# request, the share answered, the share answered within 3 s and latency percentiles, each
# flood's opens, refusals and resets, the load average before and after, and whether the server
# ever lacked a descriptor.
#
# A case is a name below or a spec of its own, <floods>/<clients> (bench/net_cases.cpp tells
# the states a flood holds and the honest clients). "all" clients: a browser, guests on new
# connections, an office behind one address, a member uploading 5 MB at 100 KiB/s and a reader
# downloading a 4 MB picture at 100 KiB/s.
#   The issue's figures, each flood reopening at once:
#     silent-2x128        2 networks x 128 connections sending nothing, reset at 0.95 s,
#                         beside a browser and guests
#     silent-2x128-r300   the same, a refused one reopened 300 ms later
#     upload-100x2        a member's upload beside 100 networks x 2 creeping heads
#     upload-100x2-p500   the same, the flood reopening 0.5 s after a close
#     office-25x6         the office beside 25 networks x 6 creeping heads
#   One state at a time, in its first second, beside all honest clients; <state>-now reopens
#   at once, <state>-pause 300 ms later (1 s for creep):
#     silent  connects, sends nothing, reset at 0.95 s              (2 x 128)
#     head    half a head, reset at 0.95 s                          (2 x 128)
#     creep   a request line and a header byte every 2 s, until closed (100 x 2)
#     body    a 5 MB body's head and 512 bytes of it, reset at 0.95 s (2 x 128)
#     spool   the same as a multipart upload the server spools       (2 x 128)
#     answer  the 7.8 MB picture asked for and never read, reset at 0.95 s (2 x 128)
#     linger  an answer read whole after "Connection: close", never closed (2 x 128)
#     idle    an answer read whole on a keep-alive, nothing more asked (2 x 128)
#   Older cases: browser, readers, shared-25x6, shared-100x2 (their floods reopen 1 s later).
#   Served keep-alives at their share, each asking a page every 0.56-0.84 s, beside all honest
#   clients; -now: a connection closed or told busy opens again at once, -r300: 300 ms later:
#     served-8x128-now, served-8x128-r300     8 networks x 128   (for 256 open files)
#     served-32x128-now, served-32x128-r300   32 networks x 128  (for 256 and 4,096)
#     served-64x128-now, served-64x128-r300   64 networks x 128  (for 4,096)
#
# RUNS=n runs each case n times. KEEP_SERVER=1 keeps one server for every case and run, as a
# server that has met other floods before. NETNS=1 runs the clients from a network namespace of
# their own (made and removed here, as root), each network an address 10.a.b.c of its veth,
# against the server listening on the host's end, 10.0.0.1. NETNS_NAME=<name> with
# SERVER_ADDRESS_GIVEN=<an address of its host end> uses a namespace made before (as below) and
# leaves it, so several runs may share one. Each run prints the server's
# descriptors (sampled every 0.2 s): at rest, the most and the places of the table.
#
#   bench/net_cases.sh                         the issue's figures and every state
#   CASES="silent-now office-25x6" bench/net_cases.sh   some of them
#   CASES="head:2x128:hold=500/browser+guests" bench/net_cases.sh   a spec of its own
#   SERVER_BIN=/path/bench_http_server bench/net_cases.sh   runs a server built elsewhere
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
DURATION="${DURATION:-45}"
SETTLE="${SETTLE:-8}"
OPEN_FILES="${OPEN_FILES:-256}"
RUNS="${RUNS:-1}"
KEEP_SERVER="${KEEP_SERVER:-0}"
NETNS="${NETNS:-0}"
NS="${NETNS_NAME:-nbcases$$}"
HOST_END=nbh$$
SERVER_ADDRESS=127.0.0.1
MADE_NAMESPACE=0
ALL=browser+guests+office+upload+download
declare -A SPEC=(
  [silent-2x128]="silent:2x128/browser+guests"
  [silent-2x128-r300]="silent:2x128:refused=300/browser+guests"
  [upload-100x2]="creep:100x2/upload"
  [upload-100x2-p500]="creep:100x2:again=500/upload"
  [office-25x6]="creep:25x6/office"
  [browser]="creep:100x2:again=1000/browser"
  [readers]="slowread:1x100/pictureguests"
  [shared-25x6]="creep:25x6:again=1000/office"
  [shared-100x2]="creep:100x2:again=1000/office"
)
for networks in 8 32 64; do
  SPEC[served-${networks}x128-now]="served:${networks}x128/$ALL"
  SPEC[served-${networks}x128-r300]="served:${networks}x128:refused=300/$ALL"
done
STATES="silent head creep body spool answer linger idle"
for state in $STATES; do
  flood="$state:2x128"
  pause=300
  [ "$state" = creep ] && flood="creep:100x2" && pause=1000
  SPEC[$state-now]="$flood/$ALL"
  SPEC[$state-pause]="$flood:again=$pause/$ALL"
done
DEFAULT_CASES="silent-2x128 silent-2x128-r300 upload-100x2 upload-100x2-p500 office-25x6"
for state in $STATES; do DEFAULT_CASES+=" $state-now $state-pause"; done
CASES="${CASES:-$DEFAULT_CASES}"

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
WATCH_PID=""
stop_pid() {
  if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi
}
stop_case() {
  stop_pid "$CASE_PID"
  stop_pid "$WATCH_PID"
  CASE_PID=""
  WATCH_PID=""
}
stop() {
  stop_case
  stop_pid "$SERVER_PID"
  SERVER_PID=""
}
cleanup() {
  stop
  if [ "$MADE_NAMESPACE" = 1 ]; then
    ip link del "$HOST_END" 2>/dev/null || true
    ip netns del "$NS" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The clients' namespace: a veth pair, the host's end 10.0.0.1/8, and on the other an address
# of its own for every client network the cases use (10.<block>.x.y, as 127.<block>.x.y).
make_namespace() {
  MADE_NAMESPACE=1
  ip netns add "$NS"
  ip link add "$HOST_END" type veth peer name nbn$$
  ip link set nbn$$ netns "$NS"
  ip addr add 10.0.0.1/8 dev "$HOST_END"
  ip link set "$HOST_END" up
  ip netns exec "$NS" ip link set lo up
  ip netns exec "$NS" ip link set nbn$$ up
  {
    for block in 20 41 50 70 71; do echo "addr add 10.$block.0.1/8 dev nbn$$"; done
    for n in $(seq 1 600); do echo "addr add 10.40.$((n / 256)).$((n % 256))/8 dev nbn$$"; done
    for block in 60 61 62 63; do
      for n in $(seq 1 128); do echo "addr add 10.$block.$((n / 256)).$((n % 256))/8 dev nbn$$"; done
    done
  } >"$WORK/addresses"
  ip -netns "$NS" -batch "$WORK/addresses"
  SERVER_ADDRESS=10.0.0.1
}
if [ "$NETNS" = 1 ] && [ -n "${NETNS_NAME:-}" ]; then
  SERVER_ADDRESS="${SERVER_ADDRESS_GIVEN:-10.0.0.1}"
elif [ "$NETNS" = 1 ]; then
  make_namespace
fi
CLIENTS=("$CASES_BIN")
if [ "$NETNS" = 1 ]; then
  CLIENTS=(ip netns exec "$NS" env NET_CASES_NET=10 NET_CASES_SERVER="$SERVER_ADDRESS" "$CASES_BIN")
fi

# The server's open descriptors every 0.2 s, one count a line.
watch_descriptors() {
  while kill -0 "$SERVER_PID" 2>/dev/null; do
    ls "/proc/$SERVER_PID/fd" 2>/dev/null | wc -l
    sleep 0.2
  done
}
descriptor_summary() {
  sort -n "$WORK/descriptors" | awk -v rest="$RESTING" -v places="$PLACES" '
    { v[NR] = $1 } END {
      if (NR == 0) { print "descriptors: none sampled"; exit }
      over = 0; for (i = 1; i <= NR; ++i) if (v[i] - rest > places) ++over
      p99 = int(NR * 0.99) + 1; if (p99 > NR) p99 = NR
      printf "server descriptors: at rest %d, places %d; over the run median %d, p99 %d, most %d" \
        " (%d above places + rest; %d of %d samples above)\n", rest, places, v[int(NR / 2) + 1],
        v[p99], v[NR], v[NR] - rest - places, over, NR
    }'
}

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
head -c 4000000 /dev/urandom >"$WORK/static/large.jpg"

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

start_server() {
  : >"$WORK/port"
  (ulimit -n "$OPEN_FILES"; BIND_HOST="$SERVER_ADDRESS" exec "$SERVER_BIN" 0 "$WORK/static" \
    >"$WORK/port" 2>"$WORK/server.log") &
  SERVER_PID=$!
  for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
  PORT="$(head -1 "$WORK/port")"
  curl -fsS -o /dev/null "http://$SERVER_ADDRESS:$PORT/static/page.html"
  sleep 0.5
  RESTING="$(ls "/proc/$SERVER_PID/fd" | wc -l)"
}
# The table's places for a limit of open files, as the server reckons them: what is left of the
# limit after the reserve (a quarter, 64 to 4,096) and twice the refusals' (a quarter of that).
reserved=$(( OPEN_FILES / 4 < 64 ? 64 : (OPEN_FILES / 4 > 4096 ? 4096 : OPEN_FILES / 4) ))
PLACES=$(( OPEN_FILES - reserved - 2 * (reserved / 4) ))

echo "net cases bench ($(nproc) cores, $OPEN_FILES open files, ${SETTLE}s to fill the table," \
  "requests begun in the next ${DURATION}s counted; clients from" \
  "$([ "$NETNS" = 1 ] && echo "network namespace $NS" || echo "loopback addresses"))"
[ "$KEEP_SERVER" = 1 ] && start_server
for case in $CASES; do
  spec="${SPEC[$case]:-$case}"
  if [[ "$spec" != */* ]]; then
    echo "bench: no case $case" >&2
    continue
  fi
  for run in $(seq 1 "$RUNS"); do
    [ "$KEEP_SERVER" = 1 ] || start_server
    lacking_before="$(grep -c 'accept error' "$WORK/server.log" || true)"
    echo
    echo "== $case run $run: $spec (load average before: $(load_average))"
    watch_descriptors >"$WORK/descriptors" &
    WATCH_PID=$!
    # An upload or download begun at the window's end is followed for up to 120 s more.
    timeout $((SETTLE + DURATION + 150)) "${CLIENTS[@]}" "$PORT" "$spec" "$DURATION" "$SETTLE" &
    CASE_PID=$!
    wait "$CASE_PID" || echo "bench: the $case run failed or ran over" >&2
    CASE_PID=""
    stop_pid "$WATCH_PID"
    WATCH_PID=""
    descriptor_summary
    echo "load average after: $(load_average); descriptors lacking in the server log:" \
      "$(( $(grep -c 'accept error' "$WORK/server.log" || true) - lacking_before ))"
    [ "$KEEP_SERVER" = 1 ] || stop
  done
done
