#!/usr/bin/env bash
# The README's test command: install packages, build, start a throwaway MariaDB on loopback,
# run every test with CTest, stop the server, exit with CTest's status.
#   NIMBORA_SANITIZE=1 scripts/test.sh   builds and tests under ASan + UBSan (build/asan/)
#   NIMBORA_JOBS=N                       compile with N jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

bash scripts/setup.sh

build_dir="build/test"
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMBORA_TESTS=ON -DNIMBORA_TEST_HOOKS=ON)
if command -v ccache >/dev/null; then
  cmake_args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ "${NIMBORA_SANITIZE:-0}" = "1" ]; then
  build_dir="build/asan"
  cmake_args+=(-DNIMBORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "${NIMBORA_JOBS:-$(nproc)}"

source scripts/mariadb.sh
tmp="$(mktemp -d /tmp/nimbora-test.XXXXXX)"
port="$(mariadb_free_port)"
cleanup() { mariadb_stop "$tmp/db"; sleep 0.5; rm -rf "$tmp"; }
trap cleanup EXIT
mariadb_start "$tmp/db" "$port"
mariadb_sql "$tmp/db" -e "CREATE USER 'nbtest'@'127.0.0.1' IDENTIFIED BY 'nbtest';
  GRANT ALL PRIVILEGES ON *.* TO 'nbtest'@'127.0.0.1'; FLUSH PRIVILEGES;"

export NB_TEST_MYSQL_HOST=127.0.0.1
export NB_TEST_MYSQL_PORT="$port"
export NB_TEST_MYSQL_USER=nbtest
export NB_TEST_MYSQL_PASSWORD=nbtest
export NB_SOURCE_DIR="$root"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f "$tmp/db/error.log" ]; then
  echo "--- the test MariaDB server's log (last 60 lines) ---"
  tail -n 60 "$tmp/db/error.log"
fi
exit "$status"
