#!/usr/bin/env bash
# Installs the Debian packages that building and testing webkeep need, only those missing.
# Usage: scripts/install-deps.sh [--test]   (--test adds what the test suite needs)
set -euo pipefail
pkgs=(cmake g++ make pkg-config python3 qt6-base-dev libcurl4-openssl-dev libssl-dev libgmime-3.0-dev libicu-dev zlib1g-dev libbrotli-dev libzstd-dev ca-certificates)
if [ "${1:-}" = "--test" ]; then
  pkgs+=(googletest libgtest-dev python3 openssl clang libclang-rt-14-dev microsocks chromium brotli zstd time)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
