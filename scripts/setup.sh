#!/usr/bin/env bash
# Installs what the build needs on a Debian machine (only what is missing) and builds the
# release configuration with everything it offers: unixODBC's headers give the ODBC driver library.
# Usage: scripts/setup.sh [extra Debian packages...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config libgtest-dev zlib1g-dev libbz2-dev liblzma-dev libminizip-dev
          libjansson-dev libutf8proc-dev libsnappy-dev libxml2-dev unixodbc-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release
