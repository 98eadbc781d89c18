#!/usr/bin/env bash
# Installs every Debian 12 package nimbora needs to build, test and run. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates curl
  libboost1.81-dev libmariadb-dev nlohmann-json3-dev libcurl4-openssl-dev libre2-dev
  libmd4c-dev libgumbo-dev libicu-dev libssl-dev libcrypt-dev libpng-dev libzip-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  mariadb-server mariadb-client wrk
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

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
