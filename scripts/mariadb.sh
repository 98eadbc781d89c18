#!/usr/bin/env bash
# Helpers to run a private MariaDB server on loopback. Sourced by run.sh and test.sh.
#   mariadb_start DATADIR PORT   initialises DATADIR when empty and starts the server
#   mariadb_stop DATADIR         stops the server started on DATADIR
# MySQL 8's default sql_mode, so statements that pass here also run on MySQL 8.
NB_SQL_MODE="ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION"

mariadb_bin() {
  for b in mariadbd mysqld; do
    for d in /usr/sbin /usr/bin /usr/libexec; do
      [ -x "$d/$b" ] && { echo "$d/$b"; return 0; }
    done
  done
  return 1
}

mariadb_free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

mariadb_start() {
  local datadir="$1" port="$2"
  local bin; bin="$(mariadb_bin)" || { echo "mariadb server not found" >&2; return 1; }
  # A temp folder of the server's own: nothing else that cleans /tmp can take its files.
  local tmpdir="$datadir.tmp"
  mkdir -p "$datadir" "$tmpdir"
  local user_opt=()
  if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
  if [ ! -d "$datadir/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$datadir" "${user_opt[@]}" \
      --auth-root-authentication-method=normal --skip-test-db --tmpdir="$tmpdir" >"$datadir.install.log" 2>&1 || {
        cat "$datadir.install.log" >&2; return 1; }
  fi
  "$bin" --no-defaults --datadir="$datadir" "${user_opt[@]}" \
    --bind-address=127.0.0.1 --port="$port" --socket="$datadir/mysqld.sock" \
    --pid-file="$datadir/mysqld.pid" --tmpdir="$tmpdir" --log-error="$datadir/error.log" \
    --skip-name-resolve --sql-mode="$NB_SQL_MODE" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 --max-connections=500 &
  local i
  for i in $(seq 1 100); do
    if mariadb-admin --no-defaults --socket="$datadir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.2
  done
  echo "mariadb did not start; log follows" >&2
  tail -n 30 "$datadir/error.log" >&2 || true
  return 1
}

mariadb_sql() {
  local datadir="$1"; shift
  mariadb --no-defaults --socket="$datadir/mysqld.sock" -uroot "$@"
}

mariadb_stop() {
  local datadir="$1"
  if [ -f "$datadir/mysqld.pid" ]; then
    mariadb-admin --no-defaults --socket="$datadir/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || \
      kill "$(cat "$datadir/mysqld.pid")" 2>/dev/null || true
  fi
}
