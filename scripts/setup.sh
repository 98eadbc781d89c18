#!/usr/bin/env bash
# Installs every Debian 12 package nimbora needs to build, test and run. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates curl
  libboost1.81-dev libmariadb-dev nlohmann-json3-dev libcurl4-openssl-dev libre2-dev
  libmd4c-dev libgumbo-dev libicu-dev libssl-dev libcrypt-dev libpng-dev libzip-dev libfmt-dev
  libqrencode-dev
  libjemalloc-dev libdeflate-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client wrk chromium nginx-light
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Node and npm for the browser tests; any installed node will do, Debian's when there is none.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The browser tests' own packages (playwright-core drives the Chromium installed above; it
# downloads no browser). Installed again only when the lock file changed.
browser_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
stamp="$browser_dir/node_modules/.nimbora-lock"
if ! cmp -s "$browser_dir/package-lock.json" "$stamp"; then
  echo "setup: installing the browser tests' packages"
  (cd "$browser_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$browser_dir/package-lock.json" "$stamp"
fi

# The S3-compatible servers the object-store tests run against: python3's moto where the machine
# image has it, and s3rver from npm (the upload journeys run against both).
s3rver_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/support/s3rver"
s3rver_stamp="$s3rver_dir/node_modules/.nimbora-lock"
if ! cmp -s "$s3rver_dir/package-lock.json" "$s3rver_stamp"; then
  echo "setup: installing s3rver for the object-store tests"
  (cd "$s3rver_dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$s3rver_dir/package-lock.json" "$s3rver_stamp"
fi
