#!/usr/bin/env bash
# Installs what is missing, builds webkeep and its tests, and runs every test.
# WEBKEEP_WERROR=ON in the environment makes every compiler warning an error (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEBKEEP_WERROR="${WEBKEEP_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)"
