#!/usr/bin/env bash
# Attachment throughput on this machine, in one run:
#   - upload: 1 MB images, 16 clients, POST /api/v1/attach/upload (whole-file, local disk);
#   - download: one 50 MB file, 16 clients, in full and by Range (1 MiB from the middle),
#     from nimbora's /download/ and from nginx serving the same file, with the ratio.
# Starts a private MariaDB and an installed site in a temporary folder; needs wrk and nginx.
# NIMBORA_BIN picks the executable (default: the release build in build/bench).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DURATION="${DURATION:-10s}"
CLIENTS="${CLIENTS:-16}"
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done

BIN="${NIMBORA_BIN:-}"
if [ -z "$BIN" ]; then
  cmake -S "$ROOT" -B "$ROOT/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBORA_BENCH=ON \
    -DNIMBORA_TESTS=OFF >/dev/null
  ninja -C "$ROOT/build/bench" -j"${NIMBORA_JOBS:-4}" nimbora >/dev/null
  BIN="$ROOT/build/bench/nimbora"
fi

source "$ROOT/scripts/mariadb.sh"
WORK="$(mktemp -d /tmp/nimbora-attach-bench.XXXXXX)"
SERVER_PID=""
NGINX_PID=""
DB_PORT="$(mariadb_free_port)"
cleanup() {
  [ -n "$SERVER_PID" ] && { kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; }
  [ -n "$NGINX_PID" ] && { kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
  mariadb_stop "$WORK/db" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mariadb_start "$WORK/db" "$DB_PORT"
mariadb_sql "$WORK/db" -e "CREATE DATABASE nbbench CHARACTER SET utf8mb4;
  CREATE USER 'nbbench'@'127.0.0.1' IDENTIFIED BY 'nbbench';
  GRANT ALL PRIVILEGES ON nbbench.* TO 'nbbench'@'127.0.0.1'; FLUSH PRIVILEGES;"
mariadb_sql "$WORK/db" nbbench <"$ROOT/install/database.sql"

# The 50 MB file, stored as the local driver stores files, and its row.
REL="2025/01/01/$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n').zip"
mkdir -p "$WORK/site/filestore/attachments/$(dirname "$REL")"
head -c $((50 * 1024 * 1024)) /dev/urandom >"$WORK/site/filestore/attachments/$REL"
SID="benchsession$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
TOKEN="$(printf '%s' "$SID" | sha256sum | cut -d' ' -f1)"
mariadb_sql "$WORK/db" nbbench -e "
  INSERT INTO nb_users (id, username, display_name, profile_slug, gid, status) VALUES (100, 'bencher', 'Bencher', 'bencher', 2, 1);
  INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at) VALUES ('user', 100, '$TOKEN', 'benchcsrf', 'bencher', UNIX_TIMESTAMP() + 86400);
  UPDATE nb_settings SET v = '0' WHERE k IN ('attach_rate_user_per_hour', 'attach_rate_ip_per_hour');
  INSERT INTO nb_attachments (id, user_id, driver, attach_key, filename, storage_path, public_url, mime, ext, bytes, status)
    VALUES (1, 100, 'local', 'local_bench', 'big.zip', 'attachments/$REL', '/attach/$REL', 'application/zip', 'zip', 52428800, 1);"

PORT="$(mariadb_free_port)"
NGINX_PORT="$(mariadb_free_port)"
for name in install language static template migrations; do
  [ -e "$ROOT/$name" ] && ln -s "$ROOT/$name" "$WORK/site/$name"
done
mkdir -p "$WORK/site/cache"
echo installed >"$WORK/site/cache/install.lock"
cat >"$WORK/site/config.json" <<JSON
{"server":{"host":"127.0.0.1","port":$PORT},
 "database":{"host":"127.0.0.1","port":"$DB_PORT","user":"nbbench","password":"nbbench","database":"nbbench","charset":"utf8mb4","prefix":"nb_","max_open_conns":40,"max_idle_conns":20},
 "app":{"name":"nimbora","debug":false,"secret":"attach-bench-secret-0123456789abcdef","cookie_secure":false},
 "upload":{"save_path":"./filestore"}}
JSON
(cd "$WORK/site" && exec "$BIN" config.json 2>"$WORK/server.log") &
SERVER_PID=$!

mkdir -p "$WORK/nginx"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/site/filestore/attachments; }
}
CONF
chmod -R a+rX "$WORK"  # nginx workers run as an unprivileged user
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!

for _ in $(seq 1 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/api/v1/attach/config" 2>/dev/null && break
  sleep 0.2
done
curl -fsS -o /dev/null "http://127.0.0.1:$PORT/download/1" || { cat "$WORK/server.log" >&2; exit 1; }
curl -fsS -o /dev/null "http://127.0.0.1:$NGINX_PORT/$REL"

# A 1 MB upload body: a PNG signature and random bytes, as one multipart part.
python3 - "$WORK/upload.body" <<'PY'
import os, sys
png = b"\x89PNG\r\n\x1a\n" + os.urandom(1024 * 1024 - 8)
b = b"nbbenchboundary"
body = (b"--" + b + b'\r\nContent-Disposition: form-data; name="file"; filename="bench.png"\r\n'
        b"Content-Type: image/png\r\n\r\n" + png + b"\r\n--" + b + b"--\r\n")
open(sys.argv[1], "wb").write(body)
PY
cat >"$WORK/upload.lua" <<LUA
wrk.method = "POST"
local f = io.open("$WORK/upload.body", "rb")
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "multipart/form-data; boundary=nbbenchboundary"
wrk.headers["Cookie"] = "nb_user_sid=$SID"
wrk.headers["X-CSRF-Token"] = "benchcsrf"
LUA
answer="$(curl -s -X POST -H 'Content-Type: multipart/form-data; boundary=nbbenchboundary' \
  -H "Cookie: nb_user_sid=$SID" -H 'X-CSRF-Token: benchcsrf' --data-binary "@$WORK/upload.body" \
  "http://127.0.0.1:$PORT/api/v1/attach/upload")"
grep -q '"success":true' <<<"$answer" || { echo "bench: upload refused: $answer" >&2; exit 1; }

# wrk's "Transfer/sec" as MB/s.
mbps() { awk '/^Transfer\/sec:/ { v = $2; u = substr(v, length(v) - 1); n = v + 0;
  if (u == "GB") n *= 1024; else if (u == "KB") n /= 1024; else if (u != "MB") n /= 1048576;
  printf "%.1f", n }'; }
rps() { awk '/^Requests\/sec:/ { print $2 }'; }

echo "attachment bench ($(nproc) cores, $CLIENTS clients, $DURATION each)"
out="$(wrk -t4 -c"$CLIENTS" -d"$DURATION" -s "$WORK/upload.lua" "http://127.0.0.1:$PORT/api/v1/attach/upload")"
printf 'upload 1 MB image     %10s req/s  (%s MB/s of bodies)\n' "$(rps <<<"$out")" \
  "$(awk -v r="$(rps <<<"$out")" 'BEGIN { printf "%.1f", r }')"
RANGE_START=$((25 * 1024 * 1024))
RANGE="bytes=$RANGE_START-$((RANGE_START + 1024 * 1024 - 1))"
for url in "http://127.0.0.1:$PORT/download/1" "http://127.0.0.1:$NGINX_PORT/$REL"; do
  code="$(curl -s -o /dev/null -w '%{http_code}' -H "Range: $RANGE" "$url")"
  [ "$code" = 206 ] || { echo "bench: $url answered $code to a range" >&2; tail -5 "$WORK/server.log" >&2; exit 1; }
done
for kind in full range; do
  headers=()
  [ "$kind" = range ] && headers=(-H "Range: $RANGE")
  ours_out="$(wrk -t4 -c"$CLIENTS" -d"$DURATION" "${headers[@]}" "http://127.0.0.1:$PORT/download/1")"
  theirs_out="$(wrk -t4 -c"$CLIENTS" -d"$DURATION" "${headers[@]}" "http://127.0.0.1:$NGINX_PORT/$REL")"
  grep -E 'Non-2xx|Socket errors' <<<"$ours_out$theirs_out" >&2 || true
  ours="$(mbps <<<"$ours_out")"
  theirs="$(mbps <<<"$theirs_out")"
  printf 'download 50 MB %-6s nimbora %9s MB/s  nginx %9s MB/s  ratio %s\n' "$kind" "$ours" "$theirs" \
    "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
