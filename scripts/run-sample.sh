#!/usr/bin/env bash
# Installs what is missing, builds webkeep and captures the sample page kept in the
# repository (offline), then unpacks the archive again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEBKEEP_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target webkeep
out=build/sample-out
rm -rf "$out" && mkdir -p "$out"
./build/webkeep -url="$PWD/sample/index.html" -out="$out/sample.mht" -resources="$out/res" -unpack=parts
echo "Wrote $out/sample.mht and unpacked it into $out/res"
