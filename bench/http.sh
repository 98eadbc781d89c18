#!/usr/bin/env bash
# HTTP throughput: builds the release nimbora, starts it (install mode, no database needed) in a
# temporary working folder on a loopback port, and runs wrk for 10 s at 64 and 256 connections
# against a static file and a JSON 404 (an unknown install API path), both through the full
# dispatcher: security headers, path guards and routing. In the same run nginx (installed from
# Debian when missing) serves the same file on another loopback port with as many worker
# processes as cores, and the static-file figures are printed as a ratio of nginx's.
# Prints requests/s, p99 latency, bytes per answer and the server's CPU use of each run.
#   ACCEPT_ENCODING=gzip bench/http.sh   asks for compressed answers (nginx then compresses too)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
DURATION="${DURATION:-10s}"
WRK_THREADS="${WRK_THREADS:-4}"

command -v wrk >/dev/null || { echo "bench: wrk is not installed (scripts/setup.sh)" >&2; exit 1; }

# NIMBORA_BIN runs an executable built elsewhere instead of building the release one.
NIMBORA_BIN="${NIMBORA_BIN:-}"
if [ -z "$NIMBORA_BIN" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
    -DNIMBORA_TESTS=OFF >/dev/null
  ninja -C "$BUILD" -j4 nimbora >/dev/null
  NIMBORA_BIN="$BUILD/nimbora"
fi

NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
if [ ! -x "$NGINX" ]; then
  echo "bench: installing nginx-light from Debian for the comparison" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends nginx-light >/dev/null
fi

WORK="$(mktemp -d)"
SERVER_PID=""
NGINX_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

chmod 755 "$WORK"  # nginx's workers may run as another user
mkdir -p "$WORK/static"
# A typical small stylesheet.
for i in $(seq 1 120); do echo ".rule-$i { margin: ${i}px; padding: 0 4px; color: #333; }"; done \
  >"$WORK/static/site.css"

ln -s "$ROOT/language" "$WORK/language"
ln -s "$ROOT/template" "$WORK/template"
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
PORT="${PORT:-$(free_port)}"
NGINX_PORT="$(free_port)"
printf '{"server":{"host":"127.0.0.1","port":%s}}' "$PORT" >"$WORK/config.json"

cd "$WORK"
"$NIMBORA_BIN" config.json 2>"$WORK/server.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/site.css" 2>/dev/null && break
  sleep 0.1
done

curl -fsS -o /dev/null "http://127.0.0.1:$PORT/static/site.css"

# nginx as a static file server, tuned as a site would run it: a worker per core, sendfile,
# no access log.
mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes $(nproc);
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  $( [ -n "${ACCEPT_ENCODING:-}" ] && echo "gzip on; gzip_types text/css application/json;" )
  client_body_temp_path $WORK/nginx;
  proxy_temp_path $WORK/nginx;
  fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx;
  scgi_temp_path $WORK/nginx;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK;
    location /static/ { }
  }
}
CONF
"$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" 2>>"$WORK/nginx/error.log" &
NGINX_PID=$!
for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$NGINX_PORT/static/site.css" 2>/dev/null && break
  sleep 0.1
done
curl -fsS -o /dev/null "http://127.0.0.1:$NGINX_PORT/static/site.css"

# Bytes per answer, headers included: wrk's bytes read over its requests.
bytes_per_answer() {
  awk '/requests in/ { n = $1; b = $5; u = b; gsub(/[0-9.]/, "", u); gsub(/[A-Za-z]/, "", b);
         m = (u == "KB") ? 1024 : (u == "MB") ? 1048576 : (u == "GB") ? 1073741824 : 1;
         if (n > 0) printf "%.0f", b * m / n }' <<<"$1"
}

# CPU time (user + system, in clock ticks) the server's processes have used so far: nimbora's
# one process, or nginx's master and workers.
cpu_ticks() {
  local pids=("$1") pid total=0
  pids+=($(pgrep -P "$1" || true))
  for pid in "${pids[@]}"; do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# Prints one line and leaves the requests/s in $RPS. The server's CPU time over the run gives
# the cores it kept busy and its CPU time per answer; on a loaded machine these say more than
# the rate alone.
run() {
  local name="$1" port="$2" path="$3" conns="$4" server="$5" out p99 errors bytes t0 t1 wall0 wall1
  local args=(-t"$WRK_THREADS" -c"$conns" -d"$DURATION" --latency)
  [ -n "${ACCEPT_ENCODING:-}" ] && args+=(-H "Accept-Encoding: $ACCEPT_ENCODING")
  t0="$(cpu_ticks "$server")"
  wall0="$(date +%s.%N)"
  out="$(wrk "${args[@]}" "http://127.0.0.1:$port$path")"
  wall1="$(date +%s.%N)"
  t1="$(cpu_ticks "$server")"
  RPS="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")"
  bytes="$(bytes_per_answer "$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  errors="$(grep -E 'Socket errors|Non-2xx' <<<"$out" | tr -s ' ' | tr '\n' ' ' || true)"
  local cpu
  cpu="$(awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v w0="$wall0" -v w1="$wall1" \
    -v r="$RPS" 'BEGIN { s = t / hz; printf "%5.2f cores  %6.1f us CPU/answer", s / (w1 - w0),
                         (r > 0) ? s * 1e6 / (r * (w1 - w0)) : 0 }')"
  printf '%-14s %5s conns  %12s req/s  p99 %8s  %7s B/answer  %s  %s\n' "$name" "$conns" "$RPS" \
    "$p99" "$bytes" "$cpu" "$errors"
}

echo "nimbora HTTP bench ($(nproc) cores, wrk $WRK_THREADS threads, $DURATION each, Accept-Encoding: ${ACCEPT_ENCODING:-none})"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for conns in 64 256; do
  run "static file" "$PORT" /static/site.css "$conns" "$SERVER_PID"
  ours="$RPS"
  run "nginx, same" "$NGINX_PORT" /static/site.css "$conns" "$NGINX_PID"
  theirs="$RPS"
  awk -v a="$ours" -v b="$theirs" -v c="$conns" \
    'BEGIN { printf "%-14s %5s conns  %12.2f x nginx\n", "static ratio", c, a / b }'
  run "json 404" "$PORT" /api/install/no-such-step "$conns" "$SERVER_PID"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
