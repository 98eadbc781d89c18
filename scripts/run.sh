#!/usr/bin/env bash
# The README's run command: install packages, build, and start nimbora on port 8383.
# When no config.json exists yet, a local MariaDB server owned by the project is started
# (data under .local/, loopback only) and the values to type into the install wizard are printed.
# The site's working folder is .local/site (templates, static files and language packs are
# linked into it from the source tree). Running it again reuses everything it made.
#   NB_PORT=8383 NB_DB_PORT=3407 scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBORA_TESTS=OFF
cmake --build build/release -j "$(nproc)" --target nimbora

site="$root/.local/site"
mkdir -p "$site/cache"
for item in template static language install migrations; do
  if [ -e "$root/$item" ] && [ ! -e "$site/$item" ]; then ln -s "$root/$item" "$site/$item"; fi
done

db_port="${NB_DB_PORT:-3407}"
use_local_db=0
if [ ! -f "$site/config.json" ]; then
  use_local_db=1
elif grep -q "\"port\": \"$db_port\"" "$site/config.json"; then
  use_local_db=1   # the site was installed against the project's own server
fi
if [ "$use_local_db" = 1 ]; then
  source scripts/mariadb.sh
  datadir="$root/.local/mariadb"
  if ! mariadb-admin --no-defaults --socket="$datadir/mysqld.sock" -uroot ping >/dev/null 2>&1; then
    mariadb_start "$datadir" "$db_port"
  fi
  pwfile="$root/.local/db-password"
  if [ ! -f "$pwfile" ]; then
    (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$pwfile")
  fi
  dbpw="$(cat "$pwfile")"
  mariadb_sql "$datadir" -e "CREATE DATABASE IF NOT EXISTS nimbora CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
    CREATE USER IF NOT EXISTS 'nimbora'@'127.0.0.1' IDENTIFIED BY '$dbpw';
    ALTER USER 'nimbora'@'127.0.0.1' IDENTIFIED BY '$dbpw';
    GRANT ALL PRIVILEGES ON nimbora.* TO 'nimbora'@'127.0.0.1'; FLUSH PRIVILEGES;"
  if [ ! -f "$site/cache/install.lock" ]; then
    # The wizard starts filled in with the project's database: config.json (mode 0600) holds
    # the values, the password included, so it is never printed.
    python3 - "$site/config.json" "$db_port" "$dbpw" "${NB_PORT:-8383}" <<'PY'
import json, os, sys
path, db_port, password, port = sys.argv[1:]
config = {}
if os.path.exists(path):
    with open(path) as f:
        config = json.load(f)
config.setdefault("server", {"host": "0.0.0.0", "port": int(port)})
config["database"] = {**config.get("database", {}), "host": "127.0.0.1", "port": db_port,
                      "user": "nimbora", "password": password, "database": "nimbora"}
fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
with os.fdopen(fd, "w") as f:
    json.dump(config, f, indent=2)
os.replace(path + ".tmp", path)
PY
    cat <<MSG

  nimbora is not installed yet. Open http://localhost:${NB_PORT:-8383}/install: the database
  step is already filled in with the project's MariaDB server (127.0.0.1:$db_port, user nimbora,
  database nimbora; the password is kept in $site/config.json and $pwfile).
  The setup token is in $site/cache/install.token (written when nimbora starts).

MSG
  fi
fi

cd "$site"
exec "$root/build/release/nimbora" config.json
